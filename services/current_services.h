// SPDX-License-Identifier: MIT
// The services in force: the defaults put together in default_services.h, unless a test installed
// others (tests/support/fakes.h).
#pragma once

#include "platform/platform.h"

namespace quvira::services {

// The services the library uses now.
platform::Services &CurrentServices();
// Installs `services` for the library (tests); a null member keeps the current one.
void InstallServices(const platform::Services &services);
// Puts the defaults back.
void RestoreDefaultServices();

} // namespace quvira::services
