#pragma once
// A lower layer of a folder of layers reaching into a higher one beside it.
#include "store/high/High.h"
