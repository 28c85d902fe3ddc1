#pragma once
// Where the tests find the stand-in of the SRT receiver library: a folder of its own beside the test
// programs (named in this road's CMakeLists.txt), never the programs' own folder, from which the
// viewer loads the real library.

#include "Fnc.h"

#include <string>

inline std::u16string SrtStandInFolder() { return GetAppPath() + u"srt-standin\\"; }
