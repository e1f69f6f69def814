// SPDX-License-Identifier: MIT
// The default services and the switch that lets tests install their own.
#include "services/default_services.h"

#include "platform/memory_registry.h"
#include "platform/portable/portable_services.h"
#include "sim/sim_camera.h"

#if defined(_WIN32)
#include "platform/win32/win32_services.h"
#endif

#include <cstdlib>
#include <cstring>

namespace quvira::services {

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool Set(const char *value) { return value && *value; }

// The system's own services. Only the chosen ones are made, so that a run on the simulated
// camera with a .reg file never touches the driver or the system registry.
platform::DeviceProvider *DriverDevices() {
#if defined(_WIN32)
    static platform::Win32DeviceProvider devices;
    return &devices;
#else
    return nullptr;
#endif
}

platform::Registry *SystemRegistry() {
#if defined(_WIN32)
    static platform::Win32Registry registry;
    return &registry;
#else
    return &platform::DefaultRegistry();
#endif
}

platform::UserMessages *BoxMessages() {
#if defined(_WIN32)
    static platform::MessageBoxMessages messages;
    return &messages;
#else
    return nullptr;
#endif
}

platform::UserMessages *StderrMessages() {
    static platform::StderrMessages messages;
    return &messages;
}

// QUVIRA_MESSAGES=off: the messages go nowhere.
class NoMessages : public platform::UserMessages {
public:
    void Show(const std::string &, const std::string &, platform::MessageIcon) override {}
};

platform::UserMessages *Silence() {
    static NoMessages messages;
    return &messages;
}

platform::Services MakeDefaults() {
    const Choice choice =
        ChooseServices(std::getenv("QUVIRA_DEVICE"), std::getenv("QUVIRA_REGISTRY"),
                       std::getenv("QUVIRA_MESSAGES"));
    // Made in this order so that the timer service, whose destructor ends the timers, is
    // destroyed at exit before the registry and the camera that a handler may still use.
    platform::DeviceProvider *devices =
        choice.device == Choice::Device::Driver ? DriverDevices() : &sim::DefaultCamera();
    platform::Registry *registry =
        choice.registry == Choice::Registry::File ? &platform::DefaultRegistry() : SystemRegistry();
    platform::UserMessages *messages = choice.messages == Choice::Messages::Box ? BoxMessages()
                                       : choice.messages == Choice::Messages::Off
                                           ? Silence()
                                           : StderrMessages();
#if defined(_WIN32)
    static platform::Win32Clock clock;
    static platform::Win32TimerService timers;
#else
    static platform::RealClock clock;
    static platform::ThreadTimerService timers;
#endif
    return platform::Services{devices, registry, messages, &timers, &clock};
}

platform::Services &Installed();

} // namespace

Choice ChooseServices(const char *device, const char *registry, const char *messages) {
    Choice choice{};
    if (!Set(device))
        choice.device = kWindows ? Choice::Device::Driver : Choice::Device::Simulated;
    else if (kWindows && std::strcmp(device, "driver") == 0)
        choice.device = Choice::Device::Driver;
    else
        choice.device = Choice::Device::Simulated;
    choice.registry = Set(registry) ? Choice::Registry::File : Choice::Registry::System;
    if (Set(messages) && std::strcmp(messages, "stderr") == 0)
        choice.messages = Choice::Messages::Stderr;
    else if (Set(messages) && std::strcmp(messages, "off") == 0)
        choice.messages = Choice::Messages::Off;
    else
        choice.messages = kWindows ? Choice::Messages::Box : Choice::Messages::Stderr;
    return choice;
}

platform::Services DefaultServices() {
    static const platform::Services defaults = MakeDefaults();
    return defaults;
}

namespace {

platform::Services &Installed() {
    static platform::Services services = DefaultServices();
    return services;
}

} // namespace

} // namespace quvira::services

namespace quvira::platform {

Services &CurrentServices() { return services::Installed(); }

void InstallServices(const Services &services) {
    Services &current = services::Installed();
    if (services.devices)
        current.devices = services.devices;
    if (services.registry)
        current.registry = services.registry;
    if (services.messages)
        current.messages = services.messages;
    if (services.timers)
        current.timers = services.timers;
    if (services.clock)
        current.clock = services.clock;
}

void RestoreDefaultServices() { services::Installed() = services::DefaultServices(); }

} // namespace quvira::platform
