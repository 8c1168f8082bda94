#pragma once
// Present in the folder, missing from the list of its sources.
