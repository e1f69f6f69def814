// SPDX-License-Identifier: MIT
// The configuration, the default services made from it, and the switch that lets tests install
// their own.
#include "services/default_services.h"
#include "services/current_services.h"

#include "cpu/cpu_level.h"
#include "platform/portable/portable_services.h"

#if defined(_WIN32)
#include "platform/win32/win32_services.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace quvira::services {

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

bool Set(const char *value) { return value && *value; }

std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The configuration stated through Configure, if any.
std::mutex configurationMutex;
std::optional<Configuration> stated;

// The configuration the services are made from: the stated one, else the environment's. Read
// once, when the services are first put together.
const Configuration &InForce() {
    static const Configuration configuration = [] {
        std::lock_guard lock(configurationMutex);
        return stated ? *stated : EnvironmentConfiguration();
    }();
    return configuration;
}

// A live frame rate: decimal digits alone, 0 to sim::kMaxLiveFramesPerSecond.
bool ParseRate(const std::string &text, uint32_t *rate) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const auto value = uint32_t(std::stoul(text));
    if (value > sim::kMaxLiveFramesPerSecond)
        return false;
    *rate = value;
    return true;
}

struct DefaultCameraHolder {
    sim::SimCamera camera;
    std::string error;

    DefaultCameraHolder() {
        const std::string &device = InForce().device;
        // With messages off nothing of the camera reaches standard error: the results say what
        // failed.
        const bool quiet = InForce().messages == "off";
        if (quiet)
            camera.SetReport(nullptr);
        uint32_t rate = sim::kLiveFramesPerSecond;
        const std::string &wanted = InForce().simRate;
        if (!wanted.empty() && !ParseRate(wanted, &rate) && !quiet)
            std::fprintf(stderr,
                         "quvira: QUVIRA_SIM_FPS: '%s' is no frame rate from 0 to %u; the "
                         "simulated camera delivers %u live pictures a second\n",
                         wanted.c_str(), unsigned(sim::kMaxLiveFramesPerSecond), unsigned(rate));
        camera.SetLiveRate(rate);
        if (sim::LoadDevice(camera, device.empty() ? "sim" : device, &error))
            return;
        // A camera that cannot be set up is absent, so that opening it fails the way a missing
        // camera does; the error is reported once.
        if (!quiet)
            std::fprintf(stderr, "quvira: QUVIRA_DEVICE: %s\n", error.c_str());
        sim::SimFaults absent;
        absent.absent = true;
        camera.SetFaults(absent);
    }
};

DefaultCameraHolder &CameraHolder() {
    static DefaultCameraHolder holder;
    return holder;
}

struct DefaultRegistryHolder {
    platform::MemoryRegistry registry;
    std::string error;

    DefaultRegistryHolder() {
        const std::string &path = InForce().registry;
        if (!path.empty() && !registry.LoadRegFile(path, &error) && InForce().messages != "off")
            std::fprintf(stderr, "quvira: %s; the registry starts empty\n", error.c_str());
    }
};

DefaultRegistryHolder &RegistryHolder() {
    static DefaultRegistryHolder holder;
    return holder;
}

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
    return &DefaultRegistry();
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
    const Configuration &configuration = InForce();
    ApplyCpuLevel(configuration.cpu);
    const Choice choice =
        ChooseServices(configuration.device.c_str(), configuration.registry.c_str(),
                       configuration.messages.c_str());
    // Made in this order so that the timer service, whose destructor ends the timers, is
    // destroyed at exit before the registry and the camera that a handler may still use.
    platform::DeviceProvider *devices =
        choice.device == Choice::Device::Driver ? DriverDevices() : &DefaultCamera();
    platform::Registry *registry =
        choice.registry == Choice::Registry::File ? &DefaultRegistry() : SystemRegistry();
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

Configuration EnvironmentConfiguration() {
    return Configuration{Environment("QUVIRA_DEVICE"), Environment("QUVIRA_REGISTRY"),
                         Environment("QUVIRA_MESSAGES"), Environment("QUVIRA_CPU"),
                         Environment("QUVIRA_SIM_FPS")};
}

void Configure(const Configuration &configuration) {
    {
        std::lock_guard lock(configurationMutex);
        stated = configuration;
    }
    ApplyCpuLevel(configuration.cpu);
}

void ApplyCpuLevel(const std::string &cpu) {
    if (const std::optional<CpuLevel> level = ParseCpuLevel(cpu))
        SetActiveCpuLevel(*level);
}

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

sim::SimCamera &DefaultCamera() { return CameraHolder().camera; }

const std::string &DefaultCameraError() { return CameraHolder().error; }

platform::MemoryRegistry &DefaultRegistry() { return RegistryHolder().registry; }

const std::string &DefaultRegistryError() { return RegistryHolder().error; }

namespace {

platform::Services &Installed() {
    static platform::Services services = DefaultServices();
    return services;
}

} // namespace

platform::Services &CurrentServices() { return Installed(); }

void InstallServices(const platform::Services &services) {
    platform::Services &current = Installed();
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

void RestoreDefaultServices() { Installed() = DefaultServices(); }

} // namespace quvira::services
