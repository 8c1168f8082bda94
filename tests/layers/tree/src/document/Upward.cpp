#include "document/Upward.h"
#include "core/Sound.h"
#include "app/Window.h"

#include <QString>
