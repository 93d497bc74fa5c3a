// Primary display size in physical pixels (screen geometry times its device pixel ratio).
#pragma once

#include "platform/system.h"

namespace kestova {
DisplaySize PrimaryDisplaySize();  // needs a QGuiApplication
}  // namespace kestova
