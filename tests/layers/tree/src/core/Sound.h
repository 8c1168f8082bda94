/*
 * Declares one empty type and includes nothing from other folders.
 */
#pragma once

struct Sound {};
