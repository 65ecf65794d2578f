// The registry object over the Win32 ANSI registry functions.
#pragma once

#include "common/registry.h"

namespace drvn {

RegistryPtr NewWin32Registry();

}  // namespace drvn
