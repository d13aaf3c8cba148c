// tests/gpu/unit/startup_test.cpp: registration of the 26 functions, the one lazy
// start of the device (what the bridge asks the library for, step by step), the
// information line, every way the start fails and what the gate does afterwards.
#include "fixture.h"

// A row reads module, name, number of parameters, number of results. These strings are what a
// compiled module links against, so a changed count breaks existing modules and not just this
// test. FailedStart also takes the rows apart by position.
TEST_F(Bridge, RegistersThe26FunctionsInOrder) {
    register_bridge();
    const std::vector<std::string> expected = {
        "ollix gpu_available 0 1", "ollix gpu_error 2 1", "ollix gpu_buffer 2 1", "ollix gpu_buffer_write 4 0",
        "ollix gpu_buffer_read 4 1", "ollix gpu_texture 4 1", "ollix gpu_texture_write 7 0",
        "ollix gpu_sampler 2 1", "ollix gpu_shader 2 1", "ollix gpu_render_pipeline 4 1",
        "ollix gpu_compute_pipeline 2 1", "ollix gpu_bind_group 4 1", "ollix gpu_release 1 0",
        "ollix gpu_screen 2 1", "ollix gpu_pass 4 0", "ollix gpu_compute_pass 0 0", "ollix gpu_pipeline 1 0",
        "ollix gpu_bind 2 0", "ollix gpu_vertices 3 0", "ollix gpu_indices 3 0", "ollix gpu_draw 4 0",
        "ollix gpu_draw_indexed 5 0", "ollix gpu_dispatch 3 0", "ollix gpu_end 0 0", "ollix gpu_submit 0 0",
        "ollix gpu_present 1 0"};
    EXPECT_EQ(g_host.registered, expected);
    EXPECT_EQ(standin_call_count(), 0u) << "registration must not touch the library";
}

// The host's callback returns false for the third name. Registration has to report that and stop,
// so gpu_buffer and the names after it are absent from the list.
TEST_F(Bridge, RegistrationStopsAtTheFirstRefusal) {
    fake_host& h = g_host;
    // The lambda captures nothing and reaches the list through the global g_host.
    EXPECT_FALSE(gpu_register(nullptr, [](const char*, const char* name, int, int, wasmtime_func_callback_t) {
        if (std::string(name) == "gpu_buffer") return false;
        g_host.registered.push_back(name);
        return true;
    }));
    EXPECT_EQ(h.registered, (std::vector<std::string>{"gpu_available", "gpu_error"}));
}

// The first gated call runs the whole start before it returns. The log callback is installed
// first, so that messages of the library during the later steps already reach the bridge.
TEST_F(Bridge, StartsLazilyAndAsksForTheDeviceStepByStep) {
    register_bridge();
    ASSERT_EQ(value("gpu_available"), 1);
    // Just the names, cut at the first blank. Event pumping doesn't show up in this list and is
    // asked for through standin_count instead.
    std::vector<std::string> names;
    for (size_t i = 0; i < standin_call_count(); i++) {
        std::string line = standin_call(i);
        names.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"wgpuSetLogCallback", "wgpuSetLogLevel", "wgpuCreateInstance",
                                               "wgpuInstanceRequestAdapter", "wgpuAdapterRequestDevice",
                                               "wgpuDeviceGetQueue", "wgpuAdapterGetInfo",
                                               "wgpuAdapterInfoFreeMembers"}));
    EXPECT_EQ(field(calls("wgpuSetLogLevel")[0], "level"), "2");
    EXPECT_EQ(field(calls("wgpuCreateInstance")[0], "descriptor"), "null");
    std::string adapter = calls("wgpuInstanceRequestAdapter")[0];
    // Power preference 2 asks for the high-performance adapter. No backend or surface is named,
    // since pictures leave through a read-back and not through a window. Callback mode 2 means the
    // answer may arrive while events are pumped.
    for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"chain", "null"}, {"featureLevel", "0"}, {"powerPreference", "2"}, {"forceFallbackAdapter", "0"},
             {"backendType", "0"}, {"compatibleSurface", "null"}, {"mode", "2"}})
        EXPECT_EQ(field(adapter, name), want) << name;
    std::string device = calls("wgpuAdapterRequestDevice")[0];
    // Searched in the whole line because the label has blanks in it; what follows "OLLIX module "
    // is left open.
    EXPECT_NE(device.find(" label=OLLIX module "), std::string::npos) << device;
    // No features and no limits are requested, so the device comes with WebGPU's defaults. Both
    // the lost and the uncaptured-error callbacks have to be set here, as they are part of the
    // device's descriptor.
    for (auto [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"chain", "null"}, {"features", "0/null"}, {"limits", "null"}, {"queueLabel", "(null)"},
             {"lostMode", "2"}, {"lost", "set"}, {"uncaptured", "set"}, {"mode", "2"}})
        EXPECT_EQ(field(device, name), want) << name;
    // The answers came through the instance's events: the waits pumped them.
    EXPECT_GE(standin_count("wgpuInstanceProcessEvents"), 2u);
    // The information line goes to the log alone; the error text stays empty after a good start.
    EXPECT_EQ(take_logs(), (std::vector<std::string>{"OLLIX GPU: Stand-in Device (scripted)"}));
    EXPECT_EQ(error(), "");

    // One attempt per process: later calls report it without asking again.
    standin_clear_calls();
    EXPECT_EQ(value("gpu_available"), 1);
    EXPECT_EQ(standin_call_count(), 0u);
}

// A callback may already have run when the request returns. The wait therefore has to look at the
// answer before it pumps, or it would process events for nothing.
TEST_F(Bridge, AnAnswerInsideTheRequestNeedsNoWait) {
    standin_set("answers", "inline");
    register_bridge();
    ASSERT_EQ(value("gpu_available"), 1);
    EXPECT_EQ(standin_count("wgpuInstanceProcessEvents"), 0u);
}

// A module needn't ask gpu_available first: the gate in front of gpu_buffer starts the device and
// then carries on with the same call. The result is 1, the first handle.
TEST_F(Bridge, TheFirstCallMayBeAnyGatedOne) {
    register_bridge();
    EXPECT_EQ(value("gpu_buffer", {64, 1}), 1);  // starts the device and makes the buffer
    EXPECT_EQ(calls("wgpuCreateInstance").size(), 1u);
    EXPECT_EQ(calls("wgpuDeviceCreateBuffer").size(), 1u);
}

// These two have nothing to do without a device, so they are not gated. With no error stored,
// gpu_error returns 0.
TEST_F(Bridge, ReleaseAndErrorNeverStartTheDevice) {
    register_bridge();
    EXPECT_FALSE(call("gpu_release", {1}).trapped);
    EXPECT_EQ(value("gpu_error", {0, 100}), 0);
    EXPECT_EQ(standin_call_count(), 0u);
    EXPECT_EQ(value("gpu_available"), 1);  // the state was still "not started"
}

// The information is only for the log, so failing to get it must not fail the start. The members
// are freed just when the library has filled them in.
TEST_F(Bridge, AFailingAdapterInfoStillStartsWithoutTheLine) {
    standin_set("info", "fail");
    register_bridge();
    EXPECT_EQ(value("gpu_available"), 1);
    EXPECT_TRUE(take_logs().empty());
    EXPECT_TRUE(calls("wgpuAdapterInfoFreeMembers").empty());
}

// Registered with false, the bridge has no log to write to. The reason for a failed start must
// still be readable through the error text.
TEST_F(Bridge, WithoutALogTheMessagesStayInTheErrorText) {
    standin_set("adapter", "cpu");
    register_bridge(false);
    EXPECT_EQ(value("gpu_available"), 0);
    EXPECT_TRUE(g_host.logs.empty());
    EXPECT_EQ(error(), "only software rendering here, so the module draws on the processor");
}

// ---- the ways a start fails ----------------------------------------------------------------

struct failed_start {
    // Becomes the test's name, so it has to be unique and made of letters and digits. One of the
    // names is also compared in the test body.
    const char* name;
    // Name and value pairs for standin_set, applied before the start.
    std::vector<std::pair<const char*, const char*>> settings;
    const char* error;                 // g_error afterwards
    std::vector<std::string> logs;     // the lines sent to the log, in order
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const failed_start& c, std::ostream* out) {
    *out << c.name;
}

// Deriving from Bridge gives the parameterized tests the same helpers and clean state as the plain
// ones.
class FailedStart : public Bridge, public ::testing::WithParamInterface<failed_start> {};

// One body for the table below: the start fails with the expected text and log, and from then on
// the bridge stays silent and idle. The failure is remembered, so a module that asks every frame
// doesn't repeat a wait of seconds.
TEST_P(FailedStart, SaysWhyAndNeverTriesAgain) {
    const failed_start& c = GetParam();
    for (auto& [name, v] : c.settings) standin_set(name, v);
    // This case needs a fault at a certain call and not just a setting, so it is picked by name.
    // Renaming its row without changing this string would silently drop the fault.
    if (std::string(c.name) == "LibraryErrorDuringTheStart")
        standin_on("wgpuSetLogLevel", "log_error", "adapter enumeration broke", 1);
    register_bridge();
    EXPECT_EQ(value("gpu_available"), 0);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(take_logs(), c.logs);

    // Every function, gated or not, now does nothing more: no WebGPU call, no
    // report, the neutral result.
    standin_clear_calls();
    take_logs();
    // Takes the module's own functions from the registered rows, so a new function is covered
    // without a change here.
    for (const std::string& row : g_host.registered) {
        // Skips the 6 characters of "ollix " and reads to the next blank.
        std::string name = row.substr(6, row.find(' ', 6) - 6);
        // The row ends in a digit, a blank and a digit, so the parameter count is third from the
        // end: for "ollix gpu_buffer_write 4 0" that is 4. It holds while both counts have one
        // digit.
        int params = row[row.size() - 3] - '0';
        call_result r = call(name, std::vector<int32_t>((size_t)params, 0));
        EXPECT_FALSE(r.trapped) << name;
        // Left out of the zero check because an error text is stored at this point.
        if (name != "gpu_error") {
            EXPECT_EQ(r.value, 0) << name;
        }
    }
    EXPECT_EQ(standin_call_count(), 0u) << "an unavailable bridge touches WebGPU no more";
    EXPECT_TRUE(take_logs().empty());
    // The loop called functions with arguments that would normally raise errors of their own; the
    // reason for the failed start must survive them.
    EXPECT_EQ(error(), c.error) << "and reports nothing more";
}

// The information line is written even for a refused adapter, with this ending, so the log names
// the device that was turned down.
const std::string SOFTWARE = "OLLIX GPU: Stand-in Device (scripted) -- software rendering, not a graphics card";

// A refusal with a message is quoted, while a null answer and no answer share one generic text.
// The software case logs two lines, the device and then the reason, but stores just the reason. If
// the library logged an error during the start, that text replaces the generic one; its log line
// gets the "OLLIX GPU: " prefix and the stored text does not.
INSTANTIATE_TEST_SUITE_P(
    Bridge, FailedStart,
    ::testing::Values(
        failed_start{"NoInstance", {{"instance", "null"}}, "WebGPU wouldn't start", {"WebGPU wouldn't start"}},
        failed_start{"AdapterRefusedWithAMessage",
                     {{"adapter", "fail:x"}},
                     "no graphics adapter: x",
                     {"no graphics adapter: x"}},
        failed_start{"NullAdapter",
                     {{"adapter", "null"}},
                     "there is no graphics card here that WebGPU can use",
                     {"there is no graphics card here that WebGPU can use"}},
        failed_start{"AdapterNeverAnswers",  // waits its 5000 ms
                     {{"adapter", "never"}},
                     "there is no graphics card here that WebGPU can use",
                     {"there is no graphics card here that WebGPU can use"}},
        failed_start{"DeviceRefusedWithAMessage",
                     {{"device", "fail:no luck"}},
                     "no graphics device: no luck",
                     {"no graphics device: no luck"}},
        failed_start{"NullDevice",
                     {{"device", "null"}},
                     "the graphics card wouldn't open a device",
                     {"the graphics card wouldn't open a device"}},
        failed_start{"DeviceNeverAnswers",  // waits its 5000 ms
                     {{"device", "never"}},
                     "the graphics card wouldn't open a device",
                     {"the graphics card wouldn't open a device"}},
        failed_start{"SoftwareAdapter",
                     {{"adapter", "cpu"}},
                     "only software rendering here, so the module draws on the processor",
                     {SOFTWARE, "only software rendering here, so the module draws on the processor"}},
        failed_start{"LibraryErrorDuringTheStart",  // takes the place of the generic line
                     {{"adapter", "null"}},
                     "adapter enumeration broke",
                     {"OLLIX GPU: adapter enumeration broke"}}),
    [](const ::testing::TestParamInfo<failed_start>& info) { return std::string(info.param.name); });

// The adapter was granted and then turned down, so the bridge still owns it. It is released once,
// at the refusal itself, without waiting for gpu_stop.
TEST_F(Bridge, ASoftwareAdapterIsLetGo) {
    standin_set("adapter", "cpu");
    register_bridge();
    EXPECT_EQ(value("gpu_available"), 0);
    EXPECT_EQ(standin_live("adapter"), 0);
    EXPECT_EQ(calls("wgpuAdapterRelease").size(), 1u);
}
