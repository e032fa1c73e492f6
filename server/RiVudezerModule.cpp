#include "server/RiVudezerModule.h"

#include "server/ClassObjectMap.h"

// One translation unit, so that the records are built in this order at load
// and destroyed in the reverse order at unload: the module object goes first,
// the class object map's cached factory last.
rvcom::CAtlComModule rvcom::_AtlComModule(ClassObjectMapFirst(), ClassObjectMapLast());
rvcom::CAtlBaseModule rvcom::_AtlBaseModule;
CRiVudezerModule _AtlModule;
