#pragma once

// Benchmarks of the menu logic itself, run in this process on real menus and
// the real XML DOM: building the largest menu a reply can carry, and applying
// a live update to a large built menu. COM must be initialised.

#include "BenchTable.h"

BenchRow MeasureMenuBuild();
BenchRow MeasureLiveUpdate();
