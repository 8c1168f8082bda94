#include <app/Window.h>
#include "document/Upward.h"
