#pragma once
#include "store/low/Low.h"
