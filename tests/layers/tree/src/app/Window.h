#pragma once

#include "document/Upward.h"
#include "core/Sound.h"
