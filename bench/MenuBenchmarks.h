#pragma once

// Benchmarks of the menu logic itself, run in this process on real menus and
// the real XML DOM: building the largest menu a reply can carry, and applying
// a live update to a large built menu. COM must be initialised.

#include "BenchTable.h"

#include <vector>

BenchRow MeasureMenuBuild();
// The same build split in two: the platform's calls alone (document, parse,
// submenus, insertions) and the builder's own share, each as a ratio to
// loadXML, with the builder's own steps timed one by one.
std::vector<BenchRow> MeasureMenuBuildShares();
BenchRow MeasureLiveUpdate();
// Updates of 1, 10, 50 and 200 items on menus of 150 and 1,000 entries, as
// the cost per item; one row per menu.
std::vector<BenchRow> MeasureLiveUpdateScaling();
