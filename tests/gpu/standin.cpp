// tests/gpu/standin.cpp: a stand-in libwgpu_native.so for the tests. It defines the
// 62 entry points the bridge resolves, with the real header's signatures, records
// what it is passed, keeps just enough state to answer like WebGPU (buffers hold
// bytes, error scopes catch errors, requests answer in wgpuInstanceProcessEvents)
// and lets a test script refusals, silences, late answers and losses
// (standin.h). A released object is marked rather than freed at once, so a call
// that names it after its release is counted. Built with STANDIN_WITHOUT_POLL
// it lacks wgpuDevicePoll.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <webgpu/webgpu.h>
#include <webgpu/wgpu.h>

#include "standin.h"

// ---- objects -------------------------------------------------------------------------

// No virtual functions: UBSan's checks of dynamic types would need parts of its
// runtime that a sandbox linked with it statically does not carry, and the
// stand-in could then not be opened there. make() records how to free each object.
struct object_base {
    // Numbers start at 1, so that #0 in a recorded call stands for a null handle.
    int id = 0;
    // The key under which g_live counts the object; standin_live() takes the same text.
    const char* kind = "";
    bool released = false;                     // kept a while after its release (below)
    void (*destroy)(object_base*) = nullptr;   // deletes the object as what it was made
    std::vector<uint8_t>* contents = nullptr;  // bytes a released object need not keep, or null
};

// One open error scope of a device. Only the first error is kept; later ones in the same scope are
// swallowed.
struct scope {
    // Kept but not consulted: raise_error() gives the innermost scope whatever error comes.
    WGPUErrorFilter filter;
    bool caught = false;
    std::string message;
};

// webgpu.h declares its handles as pointers to structs with these names, so defining them here
// makes each handle a plain pointer to our object and no casts are needed.
struct WGPUInstanceImpl : object_base {};
struct WGPUAdapterImpl : object_base {
    // Set by "adapter=cpu"; it makes wgpuAdapterGetInfo report a CPU adapter instead of a discrete
    // GPU.
    bool software = false;
};
// The two callback records are copied from the descriptor when the device is made, and scopes is a
// stack with the innermost scope last.
struct WGPUDeviceImpl : object_base {
    WGPUDeviceLostCallbackInfo lost = {};
    WGPUUncapturedErrorCallbackInfo uncaptured = {};
    std::vector<scope> scopes;
    // Makes the lost callback run at most once for a device, however often the script loses it.
    bool lost_already = false;
};
struct WGPUQueueImpl : object_base {};
struct WGPUBufferImpl : object_base {
    uint64_t size = 0;
    WGPUBufferUsage usage = 0;
    std::vector<uint8_t> bytes;  // made on first use: budget tests make 256 MiB buffers
    // Set when a successful map answer fires and cleared by unmap; the mapped range can be had
    // only in between.
    bool mapped = false;
    // Gives the buffer its full size on first use. resize() fills with zeros, so bytes never
    // written read as 0, and because size stays the same afterwards the pointer stays put until
    // the release.
    std::vector<uint8_t>& data() {
        if (bytes.size() != size) bytes.resize(size);
        return bytes;
    }
    // Points into the object itself, so a buffer must not be copied or moved. Through it release()
    // can drop the bytes without knowing the object's type.
    WGPUBufferImpl() { contents = &bytes; }
};
struct WGPUTextureImpl : object_base {
    // texel is the number of bytes per texel, chosen from the format at creation.
    uint32_t width = 0, height = 0, texel = 4;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    // Rows lie one after another without padding, so texel (x, y) starts at (y * width + x) *
    // texel. Empty until the first write, clear or copy.
    std::vector<uint8_t> bytes;
    WGPUTextureImpl() { contents = &bytes; }
};
struct WGPUTextureViewImpl : object_base {
    // A plain pointer that does not keep the texture from being released; a clear reaches the
    // texture's format and bytes through it.
    WGPUTextureImpl* texture = nullptr;
};
struct WGPUSamplerImpl : object_base {};
struct WGPUShaderModuleImpl : object_base {};
struct WGPURenderPipelineImpl : object_base {};
struct WGPUComputePipelineImpl : object_base {};
struct WGPUBindGroupImpl : object_base {};
struct WGPUBindGroupLayoutImpl : object_base {};
// Collects the effects of commands as closures instead of running them, so nothing changes before
// the submission. The first refused command fills invalid, and the commands after it leave that
// text alone.
struct WGPUCommandEncoderImpl : object_base {
    std::vector<std::function<void()>> work;  // done at submission
    std::string invalid;                      // why a recorded command was refused
};
// What finishing an encoder yields: the closures moved out of it, and whether one of its commands
// was refused. Submitting an invalid one aborts the process.
struct WGPUCommandBufferImpl : object_base {
    std::vector<std::function<void()>> work;
    bool invalid = false;
};
// A pass holds no work of its own. A refusal during the pass goes to its encoder, because WebGPU
// makes the whole recording invalid and not only the pass.
struct WGPURenderPassEncoderImpl : object_base {
    WGPUCommandEncoderImpl* encoder = nullptr;
};
struct WGPUComputePassEncoderImpl : object_base {
    WGPUCommandEncoderImpl* encoder = nullptr;
};

namespace {

// ---- the script and the record ----------------------------------------------------------

std::map<std::string, std::string> g_settings = {
    {"instance", "ok"}, {"adapter", "ok"}, {"device", "ok"}, {"info", "ok"}, {"answers", "events"}};

// A scripted reaction to one entry point. count is how many more matching calls it answers; at 0
// the entry stays in the list but is passed over.
struct trigger {
    std::string call, action, message;
    int count;
};
// Looked through in the order of registration, and one call may set off several of them.
std::vector<trigger> g_triggers;

// One line of text per recorded call, in call order, which tests compare as strings.
std::vector<std::string> g_calls;
// Calls per entry point. These go on counting when recording is off and are not reset with the
// recorded lines.
std::map<std::string, size_t> g_counts;
// Objects made and not yet released, by kind; tests find leaks with it.
std::map<std::string, int> g_live;
// Only buffers not yet released. Answers that may come late look a buffer up here by number
// instead of holding a pointer to it.
std::map<int, WGPUBufferImpl*> g_buffers;
int g_next_id = 1;

WGPULogCallback g_log_callback;
void* g_log_userdata;
// The device made last, and null once it is released. Errors and losses are delivered to it, as
// most calls that raise them are not handed a device.
WGPUDeviceImpl* g_device;

// A callback waiting for its turn. A late one is held back until the test calls
// standin_release_late().
struct answer {
    std::function<void()> fire;
    bool late;
};
// Filled by answer_later() and emptied by wgpuInstanceProcessEvents, in the order of the requests
// unless an answer is late.
std::vector<answer> g_answers;
// Stays set once released, so later late answers wait only for the next round of events.
bool g_late_released;

void read_script();

// Reads the environment's script before the first lookup, so a value there replaces one set
// earlier under the same name. An unknown name yields an empty string. The result is a copy that
// later changes do not touch.
std::string setting(const char* name) {
    static bool read = false;
    if (!read) {  // on first use: the environment is read once, after our statics exist
        read = true;
        read_script();
    }
    return g_settings[name];
}

// "fail:<message>" -> "<message>"
std::string detail_of(const std::string& value) {
    // Splits at the first colon only, so "fail:a:b" gives "a:b" and a bare "fail" gives an empty
    // message.
    size_t colon = value.find(':');
    return colon == std::string::npos ? "" : value.substr(colon + 1);
}

bool g_recording = true;  // "record=off": counts only

// Counts the call first, then adds its line if recording is on: the name, a space and the
// formatted fields, as in "wgpuBufferUnmap #3", or the name alone without fields. Fields beyond
// 1023 characters are cut off.
void record(const char* name, const char* format = "", ...) {
    g_counts[name]++;
    if (!g_recording) return;
    char fields[1024];
    va_list list;
    va_start(list, format);
    vsnprintf(fields, sizeof fields, format, list);
    va_end(list);
    g_calls.push_back(std::string(name) + (fields[0] ? " " : "") + fields);
}

// Creates an object as its real type T and notes that type in destroy. There is no virtual
// destructor, so deleting through object_base directly would be wrong.
template <typename T>
T* make(const char* kind) {
    // The parentheses matter little for members with initialisers; what counts is that each object
    // starts in its default state, with no bytes and no callbacks.
    T* object = new T();
    object->destroy = [](object_base* o) { delete static_cast<T*>(o); };
    object->id = g_next_id++;
    object->kind = kind;
    g_live[kind]++;
    return object;
}

// A released object is kept, marked, for the next RELEASED_KEPT releases, so
// that a call naming it is told from one naming a new object at its address.
constexpr size_t RELEASED_KEPT = 1 << 16;
std::deque<object_base*> g_released;  // oldest first
// Counts each use of a released object, a second release included. Tests expect it to stay 0.
size_t g_released_uses;
std::string g_first_released_use;

// False, and counted, when `call` names an object already released.
bool live(const char* call, const object_base* object) {
    // Null passes as live, because many arguments are optional and callers hand them over
    // unchecked.
    if (!object || !object->released) return true;
    // Only the first use is described, for example "wgpuQueueSubmit on #7"; later ones just raise
    // the count.
    if (g_released_uses++ == 0) g_first_released_use = std::string(call) + " on #" + std::to_string(object->id);
    return false;
}

// Every object argument of one call, nested ones included.
template <typename... Objects>
void uses(const char* call, const Objects*... objects) {
    (live(call, objects), ...);
}

// Marks the object instead of deleting it, so that live() can still read its flag and number
// later. The call is recorded even for null, as #0, and for a repeated release, but only a first
// release lowers the live count.
template <typename T>
void release(const char* name, T* object) {
    record(name, "#%d", object ? object->id : 0);
    if (!object || !live(name, object)) return;  // a second release is a use too
    g_live[object->kind]--;
    object->released = true;
    // Swapping with an empty vector gives the memory back at once, which clear() would not;
    // otherwise 65536 kept objects could hold on to very large buffers.
    if (object->contents) std::vector<uint8_t>().swap(*object->contents);
    g_released.push_back(object);
    // Release number 65537 deletes the oldest kept object. A use of a released object is
    // recognised only while the object is still in this queue.
    if (g_released.size() > RELEASED_KEPT) {
        g_released.front()->destroy(g_released.front());
        g_released.pop_front();
    }
}

// A message for a callback: valid during the call only, as WebGPU promises no
// more. Every caller passes a string that outlives the callback's statement, so
// a bridge that kept the view past its callback reads freed memory (ASan says so).
WGPUStringView view(const std::string& text) {
    // Points at the string's own characters and copies nothing.
    return {text.data(), text.size()};
}

// A member of WGPUAdapterInfo: the caller owns it until wgpuAdapterInfoFreeMembers.
WGPUStringView owned_view(const char* text) {
    // strdup allocates with malloc, which is why wgpuAdapterInfoFreeMembers gives the members back
    // with free.
    return {strdup(text), strlen(text)};
}

// A length of WGPU_STRLEN means that the text ends at its NUL; any other length is taken as it is.
// Null data prints as "(null)", so a record tells an unset label from an empty one.
std::string text_of(WGPUStringView v) {
    if (!v.data) return "(null)";
    return v.length == WGPU_STRLEN ? std::string(v.data) : std::string(v.data, v.length);
}

// An answer to a request: at once ("answers=inline"), or at the next
// wgpuInstanceProcessEvents.
void answer_later(std::function<void()> fire, bool late = false) {
    // A late answer is queued even when answers are inline, since it has to wait for the test's
    // permission.
    if (!late && setting("answers") == "inline")
        fire();
    else
        g_answers.push_back({std::move(fire), late});
}

// Passes the message on whatever its level; with no callback installed it is dropped.
void log_message(WGPULogLevel level, const std::string& message) {
    if (g_log_callback) g_log_callback(level, view(message), g_log_userdata);
}

// A WebGPU error: the innermost open scope catches it, or it is uncaptured.
void raise_error(const std::string& message) {
    // The innermost scope takes the error even if it has caught one already, in which case the new
    // text is lost. Without an open scope it goes to the uncaptured callback, and without a device
    // or callback nothing happens.
    if (g_device && !g_device->scopes.empty()) {
        scope& s = g_device->scopes.back();
        if (!s.caught) {
            s.caught = true;
            s.message = message;
        }
        return;
    }
    if (g_device && g_device->uncaptured.callback) {
        // The callback wants a pointer to the handle. The local copy keeps its value even if the
        // callback releases the device, which sets g_device to null.
        WGPUDevice device = g_device;
        g_device->uncaptured.callback(&device, WGPUErrorType_Validation, view(message),
                                      g_device->uncaptured.userdata1, g_device->uncaptured.userdata2);
    }
}

// Does nothing without a device, without a callback or for a device already lost.
void lose_device(const std::string& message) {
    if (!g_device || g_device->lost_already || !g_device->lost.callback) return;
    // Set before the callback runs, so a callback that causes another loss does not enter itself
    // again.
    g_device->lost_already = true;
    WGPUDevice device = g_device;
    g_device->lost.callback(&device, WGPUDeviceLostReason_Unknown, view(message), g_device->lost.userdata1,
                            g_device->lost.userdata2);
}

// Writes `message` to stderr from a thread of the library's own, as a driver's
// thread would at a moment of its own. (A plain pthread: std::thread's
// polymorphic state would want the sanitizer runtime the sandbox lacks.)
void write_from_a_thread(const std::string& message) {
    pthread_t writer;
    // A lambda without captures converts to the plain function pointer that pthread_create needs.
    auto write = [](void* text) -> void* {
        fputs((const char*)text, stderr);
        return nullptr;
    };
    // Joined at once: the text outlives the thread that prints it, and it is on its way to stderr
    // before the scripted call goes on. If no thread can be made, nothing is written.
    if (pthread_create(&writer, nullptr, write, (void*)message.c_str()) == 0) pthread_join(writer, nullptr);
}

// What the script says about this call. The reactions that act at once run here.
struct reaction {
    // Requests to the caller of react(), which has to carry them out itself. An entry point that
    // ignores a flag behaves as if it had not been scripted: null, for instance, matters only to
    // the creations that test it and to the mapped range.
    bool null = false, never = false, map_fail = false, late = false, invalid = false;
    std::string message;
};

// Runs each matching trigger in turn. Immediate actions happen inside this call, so where an entry
// point calls react() decides what they can affect. The other actions are gathered in the result,
// where a later trigger's message replaces an earlier one.
reaction react(const char* call) {
    reaction r;
    for (trigger& t : g_triggers) {
        if (t.count <= 0 || t.call != call) continue;
        // Used up before the action runs: an action may call back into the bridge, and a nested
        // call to the same entry point must not fire this trigger once more.
        t.count--;
        if (t.action == "scope_error") raise_error(t.message);
        else if (t.action == "uncaptured") {
            // Setting the scopes aside leaves raise_error() with none open, so the error takes the
            // uncaptured path. The second swap puts them back, and their own caught errors are
            // untouched.
            std::vector<scope> saved;
            saved.swap(g_device->scopes);  // uncaptured whatever scope is open
            raise_error(t.message);
            saved.swap(g_device->scopes);
        } else if (t.action == "lose_device") lose_device(t.message);
        else if (t.action == "log_error") log_message(WGPULogLevel_Error, t.message);
        else if (t.action == "log_warn") log_message(WGPULogLevel_Warn, t.message);
        else if (t.action == "log_info") log_message(WGPULogLevel_Info, t.message);
        else if (t.action == "stderr") fputs(t.message.c_str(), stderr);
        else if (t.action == "stderr_thread") write_from_a_thread(t.message);
        else if (t.action == "null") r.null = true;
        else if (t.action == "never") r.never = true;
        else if (t.action == "map_fail") r.map_fail = true, r.message = t.message;
        else if (t.action == "late") r.late = true, r.message = t.message;
        else if (t.action == "invalid") r.invalid = true, r.message = t.message;
    }
    return r;
}

// A recorded command the script refuses makes its whole encoder invalid, as
// WebGPU does; the refusal surfaces when the encoder is finished.
void check_command(const char* call, WGPUCommandEncoderImpl* encoder) {
    // Only "invalid" has a meaning for a recorded command beyond the immediate actions. The first
    // reason is kept, because that is the one reported at the finish.
    reaction r = react(call);
    if (r.invalid && encoder && encoder->invalid.empty()) encoder->invalid = r.message;
}

// Splits a text such as "adapter=fail:x;answers=inline" at the semicolons and each item at its
// first equals sign, so a value may contain further ones. Items without an equals sign are
// skipped.
void read_script() {
    const char* script = getenv("STANDIN_SCRIPT");
    if (!script) return;
    std::string all = script;
    size_t start = 0;
    // Testing with <= lets an empty last item through harmlessly. After the last item start is one
    // past the size, which ends the loop.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        size_t eq = item.find('=');
        if (eq != std::string::npos) g_settings[item.substr(0, eq)] = item.substr(eq + 1);
        start = end + 1;
    }
}

// Records say only whether a pointer was given; addresses differ from run to run and could not be
// compared.
const char* null_or_set(const void* p) {
    return p ? "set" : "null";
}

}  // namespace

// ---- scripting --------------------------------------------------------------------------

extern "C" {

// Takes effect for requests made from now on. A request already waiting keeps the setting it was
// made with.
void standin_set(const char* name, const char* value) {
    g_settings[name] = value;
    // Mirrored in a flag of its own, as record() tests it on every call.
    if (strcmp(name, "record") == 0) g_recording = strcmp(value, "off") != 0;
}

// The name must be that of an entry point that consults the script through react() or
// check_command(); for others the trigger never fires. The strings are copied, and a null message
// counts as empty.
void standin_on(const char* call, const char* action, const char* message, int count) {
    g_triggers.push_back({call, action, message ? message : "", count});
}

// Runs nothing itself: the held answers fire at the next wgpuInstanceProcessEvents.
void standin_release_late() {
    g_late_released = true;
}

// Answers already queued by earlier triggers stay queued.
void standin_clear_triggers() {
    g_triggers.clear();
}

// Deletes the kept objects for good. Handles to them must not be used after this, since even the
// check for a released object would read freed memory. The count of released uses is kept.
void standin_forget_released() {
    for (object_base* object : g_released) object->destroy(object);
    g_released.clear();
}

size_t standin_released_uses() {
    return g_released_uses;
}

// Empty while there has been none. The text is written once, at the first use, and does not change
// after that.
const char* standin_first_released_use() {
    return g_first_released_use.c_str();
}

size_t standin_call_count() {
    return g_calls.size();
}

// An index past the end gives an empty string. The pointer is good only until the next recorded
// call or a clear, either of which may move or free the text.
const char* standin_call(size_t index) {
    return index < g_calls.size() ? g_calls[index].c_str() : "";
}

// Drops the lines only; standin_count() goes on from where it was, so a test that wants a
// difference has to note the count beforehand.
void standin_clear_calls() {
    g_calls.clear();
}

size_t standin_count(const char* name) {
    return g_counts[name];
}

// Takes the text used at creation, such as "buffer", "render pipeline" or "bind group"; an unknown
// kind reads as 0.
int standin_live(const char* kind) {
    return g_live[kind];
}

int standin_buffer_id(const void* buffer) {
    return buffer ? ((const WGPUBufferImpl*)buffer)->id : 0;
}

// Null, with size left alone, for a number that is unknown or already released. A buffer never
// written to is allocated here and shows zeros. The pointer is valid until the buffer is released.
const uint8_t* standin_buffer_bytes(int id, uint64_t* size) {
    auto it = g_buffers.find(id);
    if (it == g_buffers.end()) return nullptr;
    *size = it->second->size;
    return it->second->data().data();
}

// ---- instance, adapter, device ------------------------------------------------------------

WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const* descriptor) {
    record("wgpuCreateInstance", "descriptor=%s", null_or_set(descriptor));
    // The call is recorded before the refusal, so a test sees the attempt as well.
    if (setting("instance") == "null") return nullptr;
    return make<WGPUInstanceImpl>("instance");
}

void wgpuInstanceRelease(WGPUInstance instance) {
    release("wgpuInstanceRelease", instance);
}

void wgpuInstanceProcessEvents(WGPUInstance instance) {
    uses("wgpuInstanceProcessEvents", instance);
    // Counted without a line in the record, so that a bridge polling in a loop does not bury the
    // calls a test compares.
    g_counts["wgpuInstanceProcessEvents"]++;
    // Held answers first: a late completion arrives while a newer request waits.
    std::vector<answer> due, kept;
    // Sorts the queue into what fires now and what stays. With A queued before a late L that has
    // been let go, due becomes L, A; several late answers come out last one first, as each goes to
    // the front.
    for (answer& a : g_answers) {
        if (a.late && !g_late_released)
            kept.push_back(std::move(a));
        else if (a.late)
            due.insert(due.begin(), std::move(a));
        else
            due.push_back(std::move(a));
    }
    // The queue is replaced before any callback runs. A callback may make new requests, and their
    // answers then wait for the next round instead of disturbing this loop.
    g_answers = std::move(kept);
    for (answer& a : due) a.fire();
}

WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, WGPURequestAdapterOptions const* options,
                                      WGPURequestAdapterCallbackInfo info) {
    uses("wgpuInstanceRequestAdapter", instance);
    record("wgpuInstanceRequestAdapter",
           "chain=%s featureLevel=%d powerPreference=%d forceFallbackAdapter=%d backendType=%d "
           "compatibleSurface=%s mode=%d userdata2=%s",
           options ? null_or_set(options->nextInChain) : "-", options ? (int)options->featureLevel : -1,
           options ? (int)options->powerPreference : -1, options ? (int)options->forceFallbackAdapter : -1,
           options ? (int)options->backendType : -1, options ? null_or_set(options->compatibleSurface) : "-",
           (int)info.mode, null_or_set(info.userdata2));
    // The flags are ignored here; only the immediate actions, such as logging or writing to
    // stderr, have an effect. Refusals come from the "adapter" setting.
    react("wgpuInstanceRequestAdapter");
    std::string how = setting("adapter");
    // The future is returned as usual but no callback ever comes, which lets a test try the
    // bridge's time limit.
    if (how == "never") return {1};
    // Both are captured by value: the setting counts as it was at the request, and the caller's
    // callback record may be gone when the answer fires.
    answer_later([how, info] {
        // The temporary message lives until the end of the callback statement, so the view is good
        // for exactly that long.
        if (how.rfind("fail", 0) == 0) {
            info.callback(WGPURequestAdapterStatus_Error, nullptr, view(detail_of(how)), info.userdata1,
                          info.userdata2);
        } else if (how == "null") {
            // Success without an adapter, so that a test can see whether the bridge looks at the
            // handle as well as the status.
            info.callback(WGPURequestAdapterStatus_Success, nullptr, view(""), info.userdata1, info.userdata2);
        } else {
            // Any other value ends here, "ok" and "cpu" among them.
            WGPUAdapterImpl* adapter = make<WGPUAdapterImpl>("adapter");
            adapter->software = how == "cpu";
            info.callback(WGPURequestAdapterStatus_Success, adapter, view(""), info.userdata1, info.userdata2);
        }
    });
    // The number in the future is fixed for each kind of request; nothing here looks futures up.
    return {1};
}

WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const* d, WGPURequestDeviceCallbackInfo info) {
    uses("wgpuAdapterRequestDevice", adapter);
    record("wgpuAdapterRequestDevice",
           "chain=%s label=%s features=%zu/%s limits=%s queueLabel=%s lostMode=%d lost=%s uncaptured=%s "
           "mode=%d",
           null_or_set(d->nextInChain), text_of(d->label).c_str(), d->requiredFeatureCount,
           null_or_set(d->requiredFeatures), null_or_set(d->requiredLimits),
           text_of(d->defaultQueue.label).c_str(), (int)d->deviceLostCallbackInfo.mode,
           null_or_set((void*)d->deviceLostCallbackInfo.callback),
           null_or_set((void*)d->uncapturedErrorCallbackInfo.callback), (int)info.mode);
    std::string how = setting("device");
    if (how == "never") return {2};
    // Copied out because the descriptor need only live for this call, while the device is made
    // when the answer fires.
    WGPUDeviceLostCallbackInfo lost = d->deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncaptured = d->uncapturedErrorCallbackInfo;
    answer_later([how, info, lost, uncaptured] {
        if (how.rfind("fail", 0) == 0) {
            info.callback(WGPURequestDeviceStatus_Error, nullptr, view(detail_of(how)), info.userdata1,
                          info.userdata2);
        } else if (how == "null") {
            info.callback(WGPURequestDeviceStatus_Success, nullptr, view(""), info.userdata1, info.userdata2);
        } else {
            WGPUDeviceImpl* device = make<WGPUDeviceImpl>("device");
            device->lost = lost;
            device->uncaptured = uncaptured;
            // Set before the callback, so that an error or a loss raised from inside it already
            // finds its device.
            g_device = device;
            info.callback(WGPURequestDeviceStatus_Success, device, view(""), info.userdata1, info.userdata2);
        }
    });
    return {2};
}

void wgpuAdapterRelease(WGPUAdapter adapter) {
    release("wgpuAdapterRelease", adapter);
}

WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info) {
    uses("wgpuAdapterGetInfo", adapter);
    record("wgpuAdapterGetInfo", "#%d", adapter->id);
    // Leaves info unfilled, so there is nothing to free after a failure.
    if (setting("info") == "fail") return WGPUStatus_Error;
    info->device = owned_view("Stand-in Device");
    info->description = owned_view("scripted");
    info->vendor = owned_view("nobody");
    info->adapterType = adapter->software ? WGPUAdapterType_CPU : WGPUAdapterType_DiscreteGPU;
    return WGPUStatus_Success;
}

void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo info) {
    record("wgpuAdapterInfoFreeMembers", "device=%s", text_of(info.device).c_str());
    // free() accepts null, which covers members that were never set.
    for (WGPUStringView member : {info.vendor, info.architecture, info.device, info.description})
        free((void*)member.data);
}

void wgpuDeviceRelease(WGPUDevice device) {
    // Cleared before the release, so that no later error or loss is delivered through a device
    // that is gone.
    if (device == g_device) g_device = nullptr;
    release("wgpuDeviceRelease", device);
}

WGPUQueue wgpuDeviceGetQueue(WGPUDevice device) {
    uses("wgpuDeviceGetQueue", device);
    record("wgpuDeviceGetQueue");
    // Each call makes a new queue object, which the caller has to release.
    return make<WGPUQueueImpl>("queue");
}

#ifndef STANDIN_WITHOUT_POLL
// There is nothing to wait for, as submitted work runs inside wgpuQueueSubmit. Map answers do not
// come from here but from wgpuInstanceProcessEvents.
WGPUBool wgpuDevicePoll(WGPUDevice device, WGPUBool wait, WGPUSubmissionIndex const* index) {
    uses("wgpuDevicePoll", device);
    // Waiting polls are counted only: the bridge makes one on every turn of a wait.
    if (!wait || index)
        record("wgpuDevicePoll", "wait=%d index=%s", (int)wait, null_or_set(index));
    else
        g_counts["wgpuDevicePoll"]++;
    return true;
}
#endif

void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter) {
    uses("wgpuDevicePushErrorScope", device);
    record("wgpuDevicePushErrorScope", "filter=%d", (int)filter);
    // Pushed last, which makes it the innermost: raise_error() looks only at the back of the list.
    scope s;
    s.filter = filter;
    device->scopes.push_back(s);
}

WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo info) {
    uses("wgpuDevicePopErrorScope", device);
    record("wgpuDevicePopErrorScope", "mode=%d userdata2=%s", (int)info.mode, null_or_set(info.userdata2));
    // Consulted before the scope is taken off, so an error scripted for the pop itself still lands
    // in the scope being popped.
    reaction r = react("wgpuDevicePopErrorScope");
    if (device->scopes.empty()) {
        // A pop without a matching push is answered with an error status, through the same queue
        // as other answers.
        answer_later([info] {
            info.callback(WGPUPopErrorScopeStatus_Error, WGPUErrorType_NoError, view("no scope"), info.userdata1,
                          info.userdata2);
        });
        return {3};
    }
    // Copied, because the scope is off the stack long before a queued answer reads its message.
    scope s = device->scopes.back();
    device->scopes.pop_back();
    // The scope is gone from the stack even though its answer never comes, so the scopes outside
    // it stay in step.
    if (r.never) return {3};
    answer_later(
        [s, info] {
            info.callback(WGPUPopErrorScopeStatus_Success,
                          s.caught ? WGPUErrorType_Validation : WGPUErrorType_NoError,
                          view(s.caught ? s.message : ""), info.userdata1, info.userdata2);
        },
        r.late);
    return {3};
}

// ---- creations --------------------------------------------------------------------------------

WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, WGPUBufferDescriptor const* d) {
    uses("wgpuDeviceCreateBuffer", device);
    // Runs before the object is made: a scripted error reaches the scope opened around the
    // creation, whether or not a buffer comes back. The other creations follow the same order.
    reaction r = react("wgpuDeviceCreateBuffer");
    WGPUBufferImpl* buffer = r.null ? nullptr : make<WGPUBufferImpl>("buffer");
    // A refused creation is recorded with #0, and it uses up no number.
    record("wgpuDeviceCreateBuffer", "#%d chain=%s label=%s usage=0x%llx size=%llu mapped=%d", buffer ? buffer->id : 0,
           null_or_set(d->nextInChain), text_of(d->label).c_str(), (unsigned long long)d->usage,
           (unsigned long long)d->size, (int)d->mappedAtCreation);
    if (buffer) {
        buffer->size = d->size;
        buffer->usage = d->usage;
        // From here on tests can read the bytes by number, and map answers can find the buffer.
        g_buffers[buffer->id] = buffer;
    }
    return buffer;
}

WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, WGPUTextureDescriptor const* d) {
    uses("wgpuDeviceCreateTexture", device);
    reaction r = react("wgpuDeviceCreateTexture");
    WGPUTextureImpl* texture = r.null ? nullptr : make<WGPUTextureImpl>("texture");
    record("wgpuDeviceCreateTexture",
           "#%d chain=%s label=%s usage=0x%llx dimension=%d size=%ux%ux%u format=0x%x mips=%u samples=%u "
           "viewFormats=%zu/%s",
           texture ? texture->id : 0, null_or_set(d->nextInChain), text_of(d->label).c_str(),
           (unsigned long long)d->usage, (int)d->dimension, d->size.width, d->size.height,
           d->size.depthOrArrayLayers, (unsigned)d->format, d->mipLevelCount, d->sampleCount, d->viewFormatCount,
           null_or_set(d->viewFormats));
    if (texture) {
        texture->width = d->size.width;
        texture->height = d->size.height;
        texture->format = d->format;
        // One byte for R8, 8 for RGBA16Float, 16 for RGBA32Float and 4 for the rest: a 10x3 R8
        // texture takes 30 bytes.
        texture->texel = d->format == WGPUTextureFormat_R8Unorm       ? 1
                         : d->format == WGPUTextureFormat_RGBA16Float ? 8
                         : d->format == WGPUTextureFormat_RGBA32Float ? 16
                                                                      : 4;
    }
    return texture;
}

WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, WGPUSamplerDescriptor const* d) {
    uses("wgpuDeviceCreateSampler", device);
    reaction r = react("wgpuDeviceCreateSampler");
    WGPUSamplerImpl* sampler = r.null ? nullptr : make<WGPUSamplerImpl>("sampler");
    record("wgpuDeviceCreateSampler",
           "#%d chain=%s label=%s address=%d,%d,%d mag=%d min=%d mip=%d lod=%g..%g compare=%d anisotropy=%u",
           sampler ? sampler->id : 0, null_or_set(d->nextInChain), text_of(d->label).c_str(),
           (int)d->addressModeU, (int)d->addressModeV, (int)d->addressModeW, (int)d->magFilter,
           (int)d->minFilter, (int)d->mipmapFilter, d->lodMinClamp, d->lodMaxClamp, (int)d->compare,
           (unsigned)d->maxAnisotropy);
    // The sampler keeps none of its settings; a test checks them in the recorded line.
    return sampler;
}

WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, WGPUShaderModuleDescriptor const* d) {
    uses("wgpuDeviceCreateShaderModule", device);
    reaction r = react("wgpuDeviceCreateShaderModule");
    WGPUShaderModuleImpl* module = r.null ? nullptr : make<WGPUShaderModuleImpl>("shader");
    const WGPUChainedStruct* chain = d->nextInChain;
    // Stays "-", with length 1, when the chain does not start with a WGSL source.
    std::string code = "-";
    int stype = chain ? (int)chain->sType : -1;
    // The cast is valid because WGPUShaderSourceWGSL begins with its chained struct, and sType
    // says that this is what the pointer leads to.
    if (chain && chain->sType == WGPUSType_ShaderSourceWGSL) code = text_of(((const WGPUShaderSourceWGSL*)chain)->code);
    // The length is that of the whole source, while only the first 200 characters are shown, to
    // stay within the limit of a record. Nothing is compiled, so a bad shader has to be scripted.
    record("wgpuDeviceCreateShaderModule", "#%d label=%s sType=%d next=%s length=%zu code=%s", module ? module->id : 0,
           text_of(d->label).c_str(), stype, chain ? null_or_set(chain->next) : "-", code.size(),
           code.substr(0, 200).c_str());
    return module;
}

WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device, WGPURenderPipelineDescriptor const* d) {
    // A pipeline without a fragment stage passes null for its module, which counts as live.
    uses("wgpuDeviceCreateRenderPipeline", device, d->vertex.module, d->fragment ? d->fragment->module : nullptr);
    reaction r = react("wgpuDeviceCreateRenderPipeline");
    WGPURenderPipelineImpl* pipeline = r.null ? nullptr : make<WGPURenderPipelineImpl>("render pipeline");
    std::string buffers;
    // Each buffer layout becomes one bracket with its attributes inside, so that a single line
    // shows the nesting, for example [step=1 stride=8 (loc=0 fmt=0x1d off=0)] in form.
    for (size_t i = 0; i < d->vertex.bufferCount; i++) {
        const WGPUVertexBufferLayout& b = d->vertex.buffers[i];
        char one[64];
        snprintf(one, sizeof one, "%s[step=%d stride=%llu", i ? " " : "", (int)b.stepMode,
                 (unsigned long long)b.arrayStride);
        buffers += one;
        for (size_t a = 0; a < b.attributeCount; a++) {
            snprintf(one, sizeof one, " (loc=%u fmt=0x%x off=%llu)", b.attributes[a].shaderLocation,
                     (unsigned)b.attributes[a].format, (unsigned long long)b.attributes[a].offset);
            buffers += one;
        }
        buffers += "]";
    }
    std::string depth = "none";
    // A missing depth state prints "none", which tells it from one that is present with default
    // values.
    if (d->depthStencil) {
        const WGPUDepthStencilState& s = *d->depthStencil;
        char text[400];  // room for every field at its widest
        snprintf(text, sizeof text,
                 "format=0x%x write=%d compare=%d stencilFront=%d/%d/%d/%d stencilBack=%d/%d/%d/%d masks=%u/%u bias=%d/%g/%g",
                 (unsigned)s.format, (int)s.depthWriteEnabled, (int)s.depthCompare, (int)s.stencilFront.compare,
                 (int)s.stencilFront.failOp, (int)s.stencilFront.depthFailOp, (int)s.stencilFront.passOp,
                 (int)s.stencilBack.compare, (int)s.stencilBack.failOp, (int)s.stencilBack.depthFailOp,
                 (int)s.stencilBack.passOp, s.stencilReadMask, s.stencilWriteMask, s.depthBias,
                 s.depthBiasSlopeScale, s.depthBiasClamp);
        depth = text;
    }
    std::string fragment = "none";
    if (d->fragment) {
        const WGPUFragmentState& f = *d->fragment;
        char text[300];
        std::string blend = "none";
        // Only the first colour target is described; targetCount in the same text shows whether
        // there are more.
        if (f.targetCount && f.targets[0].blend) {
            const WGPUBlendState& b = *f.targets[0].blend;
            char bt[100];
            snprintf(bt, sizeof bt, "%d/%d/%d,%d/%d/%d", (int)b.color.operation, (int)b.color.srcFactor,
                     (int)b.color.dstFactor, (int)b.alpha.operation, (int)b.alpha.srcFactor, (int)b.alpha.dstFactor);
            blend = bt;
        }
        // "same" says that both stages use one module, without tying the text to an object number.
        snprintf(text, sizeof text, "module=%s entry=%s constants=%zu targets=%zu format=0x%x blend=%s mask=0x%llx",
                 f.module == d->vertex.module ? "same" : "other", text_of(f.entryPoint).c_str(), f.constantCount,
                 f.targetCount, f.targetCount ? (unsigned)f.targets[0].format : 0, blend.c_str(),
                 f.targetCount ? (unsigned long long)f.targets[0].writeMask : 0ull);
        fragment = text;
    }
    // With no buffers the text shows whether the pointer was null as well ("/null"). The fragment
    // part comes last, so it is what would be cut first from a line that is too long.
    record("wgpuDeviceCreateRenderPipeline",
           "#%d chain=%s label=%s layout=%s vertex=%s constants=%zu buffers=%zu%s%s topology=%d strip=%d frontFace=%d "
           "cull=%d unclipped=%d depth=%s multisample=%u/0x%x/%d fragment: %s",
           pipeline ? pipeline->id : 0, null_or_set(d->nextInChain), text_of(d->label).c_str(),
           null_or_set(d->layout), text_of(d->vertex.entryPoint).c_str(), d->vertex.constantCount,
           d->vertex.bufferCount, d->vertex.buffers ? " " : "/null", buffers.c_str(), (int)d->primitive.topology,
           (int)d->primitive.stripIndexFormat, (int)d->primitive.frontFace, (int)d->primitive.cullMode,
           (int)d->primitive.unclippedDepth, depth.c_str(), d->multisample.count, d->multisample.mask,
           (int)d->multisample.alphaToCoverageEnabled, fragment.c_str());
    return pipeline;
}

WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice device, WGPUComputePipelineDescriptor const* d) {
    uses("wgpuDeviceCreateComputePipeline", device, d->compute.module);
    reaction r = react("wgpuDeviceCreateComputePipeline");
    // Only the handle matters later: the entry point and module are checked through the record,
    // not kept.
    WGPUComputePipelineImpl* pipeline = r.null ? nullptr : make<WGPUComputePipelineImpl>("compute pipeline");
    record("wgpuDeviceCreateComputePipeline", "#%d chain=%s label=%s layout=%s module=#%d entry=%s constants=%zu",
           pipeline ? pipeline->id : 0, null_or_set(d->nextInChain), text_of(d->label).c_str(),
           null_or_set(d->layout), d->compute.module ? d->compute.module->id : 0,
           text_of(d->compute.entryPoint).c_str(), d->compute.constantCount);
    return pipeline;
}

WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, WGPUBindGroupDescriptor const* d) {
    uses("wgpuDeviceCreateBindGroup", device, d->layout);
    // Checks each resource in the entries, so a group built on a released buffer, sampler or view
    // is counted even if the script then refuses the group.
    for (size_t i = 0; i < d->entryCount; i++)
        uses("wgpuDeviceCreateBindGroup", d->entries[i].buffer, d->entries[i].sampler, d->entries[i].textureView);
    reaction r = react("wgpuDeviceCreateBindGroup");
    WGPUBindGroupImpl* group = r.null ? nullptr : make<WGPUBindGroupImpl>("bind group");
    std::string entries;
    for (size_t i = 0; i < d->entryCount; i++) {
        const WGPUBindGroupEntry& e = d->entries[i];
        char one[120];
        // An entry prints all three handles; those it leaves unset appear as #0.
        snprintf(one, sizeof one, " [binding=%u buffer=#%d offset=%llu size=%llu sampler=#%d view=#%d]", e.binding,
                 e.buffer ? e.buffer->id : 0, (unsigned long long)e.offset, (unsigned long long)e.size,
                 e.sampler ? e.sampler->id : 0, e.textureView ? e.textureView->id : 0);
        entries += one;
    }
    record("wgpuDeviceCreateBindGroup", "#%d label=%s layout=#%d entries=%zu%s", group ? group->id : 0,
           text_of(d->label).c_str(), d->layout ? d->layout->id : 0, d->entryCount, entries.c_str());
    return group;
}

// The script is not consulted, so an encoder is always returned; refusals belong to the commands
// recorded in it.
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device, WGPUCommandEncoderDescriptor const* d) {
    uses("wgpuDeviceCreateCommandEncoder", device);
    WGPUCommandEncoderImpl* encoder = make<WGPUCommandEncoderImpl>("encoder");
    record("wgpuDeviceCreateCommandEncoder", "#%d descriptor=%s", encoder->id, null_or_set(d));
    return encoder;
}

// ---- the queue -------------------------------------------------------------------------------

void wgpuQueueRelease(WGPUQueue queue) {
    release("wgpuQueueRelease", queue);
}

void wgpuQueueSubmit(WGPUQueue queue, size_t count, WGPUCommandBuffer const* commands) {
    uses("wgpuQueueSubmit", queue);
    for (size_t i = 0; i < count; i++) uses("wgpuQueueSubmit", commands[i]);
    record("wgpuQueueSubmit", "count=%zu first=#%d", count, count && commands[0] ? commands[0]->id : 0);
    // Immediate actions come before the check of the commands and before any of their work runs.
    react("wgpuQueueSubmit");
    // All command buffers are examined before any work is done. The abort takes down the whole
    // process, so a bridge under test must notice the error at the finish and not submit.
    for (size_t i = 0; i < count; i++)
        if (commands[i] && commands[i]->invalid) {
            // What wgpu-native does with commands that failed validation.
            fprintf(stderr, "stand-in: Error in wgpuQueueSubmit: invalid commands\n");
            abort();
        }
    // Runs the recorded closures in order, inside this call, so buffers and textures hold their
    // results as soon as it returns.
    for (size_t i = 0; i < count; i++)
        if (commands[i])
            for (auto& work : commands[i]->work) work();
}

void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t offset, void const* data, size_t size) {
    uses("wgpuQueueWriteBuffer", queue, buffer);
    record("wgpuQueueWriteBuffer", "#%d offset=%llu size=%zu", buffer->id, (unsigned long long)offset, size);
    react("wgpuQueueWriteBuffer");
    // WebGPU wants offset and size in multiples of 4, within the buffer. Writing 12 bytes at
    // offset 8 of a 16-byte buffer ends at 20 and is refused; nothing is copied then.
    if (offset % 4 || size % 4 || offset + size > buffer->size) {
        raise_error("Validation Error: write of " + std::to_string(size) + " bytes at " + std::to_string(offset) +
                    " refused");
        return;
    }
    // Takes effect at once, ahead of recorded work that has not been submitted yet.
    memcpy(buffer->data().data() + offset, data, size);
}

void wgpuQueueWriteTexture(WGPUQueue queue, WGPUTexelCopyTextureInfo const* dst, void const* data, size_t size,
                           WGPUTexelCopyBufferLayout const* layout, WGPUExtent3D const* extent) {
    uses("wgpuQueueWriteTexture", queue, dst->texture);
    WGPUTextureImpl* t = dst->texture;
    record("wgpuQueueWriteTexture",
           "#%d mip=%u origin=%u,%u,%u aspect=%d dataSize=%zu offset=%llu bytesPerRow=%u rowsPerImage=%u "
           "size=%ux%ux%u",
           t->id, dst->mipLevel, dst->origin.x, dst->origin.y, dst->origin.z, (int)dst->aspect, size,
           (unsigned long long)layout->offset, layout->bytesPerRow, layout->rowsPerImage, extent->width,
           extent->height, extent->depthOrArrayLayers);
    react("wgpuQueueWriteTexture");
    // What WebGPU refuses is not copied: rows shorter than the rectangle, data
    // shorter than its last row, a rectangle outside the texture.
    uint64_t row_size = (uint64_t)extent->width * t->texel;
    // An empty rectangle is no error. Leaving here also keeps height - 1 below from wrapping at
    // zero.
    if (extent->width == 0 || extent->height == 0) return;
    // The last row needs only its own bytes, not a full stride: three rows of 12 bytes at 100 per
    // row need 2 * 100 + 12 = 212.
    if (layout->bytesPerRow < row_size || (uint64_t)(extent->height - 1) * layout->bytesPerRow + row_size > size ||
        (uint64_t)dst->origin.x + extent->width > t->width || (uint64_t)dst->origin.y + extent->height > t->height) {
        raise_error("Validation Error: texture write refused");
        return;
    }
    // The first write allocates the whole texture as zeros, so texels outside the rectangle read
    // as 0.
    if (t->bytes.size() != (size_t)t->width * t->height * t->texel) t->bytes.resize((size_t)t->width * t->height * t->texel);
    // Rows are copied singly because the source stride and the texture's packed rows differ. For a
    // rectangle at (1, 1) in a 4-wide texture of 4-byte texels, the first row lands at (1 * 4 + 1)
    // * 4 = 20.
    for (uint32_t row = 0; row < extent->height; row++)
        memcpy(&t->bytes[((size_t)(dst->origin.y + row) * t->width + dst->origin.x) * t->texel],
               (const uint8_t*)data + (size_t)row * layout->bytesPerRow, (size_t)extent->width * t->texel);
}

// ---- buffers, textures and the rest of the objects ----------------------------------------------

void wgpuBufferRelease(WGPUBuffer buffer) {
    // Taken out of the map first, so neither a test nor a late map answer can reach the buffer
    // after its release.
    if (buffer) g_buffers.erase(buffer->id);
    release("wgpuBufferRelease", buffer);
}

WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo info) {
    uses("wgpuBufferMapAsync", buffer);
    record("wgpuBufferMapAsync", "#%d mode=%llu offset=%zu size=%zu callbackMode=%d userdata2=%s", buffer->id,
           (unsigned long long)mode, offset, size, (int)info.mode, null_or_set(info.userdata2));
    reaction r = react("wgpuBufferMapAsync");
    // No callback is queued, and the buffer stays unmapped.
    if (r.never) return {4};
    // A late answer fails if its message is exactly "fail"; with any other message it succeeds,
    // only later.
    bool fail = r.map_fail || (r.late && r.message == "fail");
    std::string message = r.map_fail ? r.message : "late and refused";
    // The number is kept instead of the pointer, since the bridge may release the buffer while the
    // answer is outstanding. Numbers are not used twice, so a newer buffer cannot be mistaken for
    // this one.
    int id = buffer->id;
    answer_later(
        [id, fail, message, info] {
            // The buffer may be gone by now (a late answer): then only the callback runs.
            auto it = g_buffers.find(id);
            // The flag is set before the callback, which may ask for the mapped range straight
            // away.
            if (!fail && it != g_buffers.end()) it->second->mapped = true;
            info.callback(fail ? WGPUMapAsyncStatus_Error : WGPUMapAsyncStatus_Success, view(fail ? message : ""),
                          info.userdata1, info.userdata2);
        },
        r.late);
    return {4};
}

void const* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size) {
    uses("wgpuBufferGetConstMappedRange", buffer);
    record("wgpuBufferGetConstMappedRange", "#%d offset=%zu size=%zu", buffer->id, offset, size);
    reaction r = react("wgpuBufferGetConstMappedRange");
    // Null until the map answer has arrived, so a bridge that reads too early gets nothing. The
    // script can also refuse a range that is properly mapped.
    if (r.null || !buffer->mapped) return nullptr;
    // The size is recorded but not checked against the buffer.
    return buffer->data().data() + offset;
}

void wgpuBufferUnmap(WGPUBuffer buffer) {
    uses("wgpuBufferUnmap", buffer);
    record("wgpuBufferUnmap", "#%d", buffer->id);
    // Only the flag changes: the bytes stay, and another map request is needed before they can be
    // read again.
    buffer->mapped = false;
}

void wgpuTextureRelease(WGPUTexture texture) {
    release("wgpuTextureRelease", texture);
}

WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, WGPUTextureViewDescriptor const* d) {
    uses("wgpuTextureCreateView", texture);
    WGPUTextureViewImpl* v = make<WGPUTextureViewImpl>("view");
    // Lets a render pass reach the texture behind its attachment.
    v->texture = texture;
    record("wgpuTextureCreateView", "#%d of=#%d descriptor=%s", v->id, texture->id, null_or_set(d));
    return v;
}

void wgpuTextureViewRelease(WGPUTextureView view) {
    release("wgpuTextureViewRelease", view);
}

void wgpuSamplerRelease(WGPUSampler sampler) {
    release("wgpuSamplerRelease", sampler);
}

void wgpuShaderModuleRelease(WGPUShaderModule module) {
    release("wgpuShaderModuleRelease", module);
}

void wgpuRenderPipelineRelease(WGPURenderPipeline pipeline) {
    release("wgpuRenderPipelineRelease", pipeline);
}

WGPUBindGroupLayout wgpuRenderPipelineGetBindGroupLayout(WGPURenderPipeline pipeline, uint32_t group) {
    uses("wgpuRenderPipelineGetBindGroupLayout", pipeline);
    // Each call makes a new layout that the caller owns, so a bridge that forgets to release it
    // shows up in the live count of "layout".
    WGPUBindGroupLayoutImpl* layout = make<WGPUBindGroupLayoutImpl>("layout");
    record("wgpuRenderPipelineGetBindGroupLayout", "#%d of=#%d group=%u", layout->id, pipeline->id, group);
    return layout;
}

void wgpuComputePipelineRelease(WGPUComputePipeline pipeline) {
    release("wgpuComputePipelineRelease", pipeline);
}

WGPUBindGroupLayout wgpuComputePipelineGetBindGroupLayout(WGPUComputePipeline pipeline, uint32_t group) {
    uses("wgpuComputePipelineGetBindGroupLayout", pipeline);
    // The same "layout" kind as for render pipelines, so both are counted together.
    WGPUBindGroupLayoutImpl* layout = make<WGPUBindGroupLayoutImpl>("layout");
    record("wgpuComputePipelineGetBindGroupLayout", "#%d of=#%d group=%u", layout->id, pipeline->id, group);
    return layout;
}

void wgpuBindGroupRelease(WGPUBindGroup group) {
    release("wgpuBindGroupRelease", group);
}

void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout layout) {
    release("wgpuBindGroupLayoutRelease", layout);
}

// ---- encoders and passes ---------------------------------------------------------------------------

void wgpuCommandEncoderRelease(WGPUCommandEncoder encoder) {
    release("wgpuCommandEncoderRelease", encoder);
}

WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder encoder, WGPUCommandBufferDescriptor const* d) {
    uses("wgpuCommandEncoderFinish", encoder);
    WGPUCommandBufferImpl* commands = make<WGPUCommandBufferImpl>("command buffer");
    // Moved, so the encoder has no work left and a second finish would give an empty command
    // buffer.
    commands->work = std::move(encoder->work);
    record("wgpuCommandEncoderFinish", "#%d of=#%d descriptor=%s", commands->id, encoder->id, null_or_set(d));
    // A command buffer is returned even for a refused recording, as in WebGPU; the error goes to
    // the open scope. The caller has to release that buffer and must not submit it.
    if (!encoder->invalid.empty()) {
        commands->invalid = true;
        raise_error(encoder->invalid);
    }
    return commands;
}

WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder encoder, WGPURenderPassDescriptor const* d) {
    // Both attachments may be missing; the null handed over in their place counts as live.
    uses("wgpuCommandEncoderBeginRenderPass", encoder, d->colorAttachmentCount ? d->colorAttachments[0].view : nullptr,
         d->depthStencilAttachment ? d->depthStencilAttachment->view : nullptr);
    WGPURenderPassEncoderImpl* pass = make<WGPURenderPassEncoderImpl>("render pass");
    pass->encoder = encoder;
    const WGPURenderPassColorAttachment& c = d->colorAttachments[0];
    std::string depth = "none";
    if (d->depthStencilAttachment) {
        const WGPURenderPassDepthStencilAttachment& s = *d->depthStencilAttachment;
        char text[200];
        // Without a depth attachment the text stays "none". The four stencil values are load,
        // store, clear value and read-only.
        snprintf(text, sizeof text, "view=#%d load=%d store=%d clear=%g readOnly=%d stencil=%d/%d/%u/%d",
                 s.view ? s.view->id : 0, (int)s.depthLoadOp, (int)s.depthStoreOp, s.depthClearValue,
                 (int)s.depthReadOnly, (int)s.stencilLoadOp, (int)s.stencilStoreOp, s.stencilClearValue,
                 (int)s.stencilReadOnly);
        depth = text;
    }
    record("wgpuCommandEncoderBeginRenderPass",
           "#%d encoder=#%d chain=%s label=%s colors=%zu view=#%d slice=0x%x resolve=%s load=%d store=%d "
           "clear=%.4f,%.4f,%.4f,%.4f depth=%s occlusion=%s timestamps=%s",
           pass->id, encoder->id, null_or_set(d->nextInChain), text_of(d->label).c_str(), d->colorAttachmentCount,
           c.view ? c.view->id : 0, c.depthSlice, null_or_set(c.resolveTarget), (int)c.loadOp, (int)c.storeOp,
           c.clearValue.r, c.clearValue.g, c.clearValue.b, c.clearValue.a, depth.c_str(),
           null_or_set(d->occlusionQuerySet), null_or_set(d->timestampWrites));
    // A pass that loads its target leaves the texture's bytes alone.
    if (c.loadOp == WGPULoadOp_Clear && c.view) {
        // Clears 4-byte colour targets at submission, so a present has a picture.
        WGPUTextureImpl* t = c.view->texture;
        WGPUColor colour = c.clearValue;
        // Captures the texture and not the view, so the view may be released between recording and
        // submission.
        encoder->work.push_back([t, colour] {
            // Adding 0.5 before the cast rounds to the nearest step: 0.5 becomes 128, and 16 / 255
            // comes back as 16.
            uint8_t r = (uint8_t)(colour.r * 255 + 0.5), g = (uint8_t)(colour.g * 255 + 0.5),
                    b = (uint8_t)(colour.b * 255 + 0.5), a = (uint8_t)(colour.a * 255 + 0.5);
            uint8_t texel[4] = {r, g, b, a};
            // In BGRA order red and blue trade places: a clear to red 0x10, green 0x20, blue 0x30
            // is stored as 30 20 10 FF.
            if (t->format == WGPUTextureFormat_BGRA8Unorm) texel[0] = b, texel[2] = r;
            t->bytes.resize((size_t)t->width * t->height * 4);
            for (size_t i = 0; i < t->bytes.size(); i += 4) memcpy(&t->bytes[i], texel, 4);
        });
    }
    return pass;
}

WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder encoder, WGPUComputePassDescriptor const* d) {
    uses("wgpuCommandEncoderBeginComputePass", encoder);
    WGPUComputePassEncoderImpl* pass = make<WGPUComputePassEncoderImpl>("compute pass");
    // Refusals of commands in this pass are noted on the encoder, not on the pass.
    pass->encoder = encoder;
    record("wgpuCommandEncoderBeginComputePass", "#%d encoder=#%d descriptor=%s", pass->id, encoder->id,
           null_or_set(d));
    return pass;
}

void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder encoder, WGPUBuffer source, uint64_t source_offset,
                                          WGPUBuffer destination, uint64_t destination_offset, uint64_t size) {
    uses("wgpuCommandEncoderCopyBufferToBuffer", encoder, source, destination);
    record("wgpuCommandEncoderCopyBufferToBuffer", "encoder=#%d from=#%d at=%llu to=#%d at=%llu size=%llu",
           encoder->id, source->id, (unsigned long long)source_offset, destination->id,
           (unsigned long long)destination_offset, (unsigned long long)size);
    // Comes before the range check, so a scripted reason wins over the built-in one.
    check_command("wgpuCommandEncoderCopyBufferToBuffer", encoder);
    // A copy that breaks the alignment or leaves either buffer is not recorded as work; it makes
    // the encoder invalid and is reported at the finish.
    if (source_offset % 4 || size % 4 || source_offset + size > source->size ||
        destination_offset + size > destination->size) {
        if (encoder->invalid.empty()) encoder->invalid = "Validation Error: copy refused";
        return;
    }
    // Captures handles and offsets by value. The bytes are read at submission, so the copy sees
    // what earlier work in the same recording has written.
    encoder->work.push_back([=] {
        memcpy(destination->data().data() + destination_offset, source->data().data() + source_offset, size);
    });
}

void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder encoder, WGPUTexelCopyTextureInfo const* s,
                                           WGPUTexelCopyBufferInfo const* d, WGPUExtent3D const* extent) {
    uses("wgpuCommandEncoderCopyTextureToBuffer", encoder, s->texture, d->buffer);
    record("wgpuCommandEncoderCopyTextureToBuffer",
           "encoder=#%d texture=#%d mip=%u origin=%u,%u,%u aspect=%d buffer=#%d offset=%llu bytesPerRow=%u "
           "rowsPerImage=%u size=%ux%ux%u",
           encoder->id, s->texture->id, s->mipLevel, s->origin.x, s->origin.y, s->origin.z, (int)s->aspect,
           d->buffer->id, (unsigned long long)d->layout.offset, d->layout.bytesPerRow, d->layout.rowsPerImage,
           extent->width, extent->height, extent->depthOrArrayLayers);
    WGPUTextureImpl* t = s->texture;
    WGPUBufferImpl* b = d->buffer;
    uint32_t row_bytes = d->layout.bytesPerRow, width = extent->width, height = extent->height;
    // Each row must fit its stride, and the last one counts only its own bytes: 64 rows of 256
    // bytes at a stride of 256 need 63 * 256 + 256 = 16384. Testing height first keeps height - 1
    // from wrapping.
    if (width > t->width || height > t->height || row_bytes < (uint64_t)width * t->texel ||
        (height && (uint64_t)(height - 1) * row_bytes + (uint64_t)width * t->texel > b->size)) {
        if (encoder->invalid.empty()) encoder->invalid = "Validation Error: texture copy refused";
        return;
    }
    encoder->work.push_back([t, b, row_bytes, width, height] {
        // A texture that was never written or cleared gets its full size here and is copied as
        // zeros.
        t->bytes.resize((size_t)t->width * t->height * t->texel);
        // Takes rows from the top left corner and spreads them by row_bytes in the buffer. Padding
        // between them is not touched, so it keeps what the buffer held before.
        for (uint32_t row = 0; row < height; row++)
            memcpy(b->data().data() + (size_t)row * row_bytes, &t->bytes[(size_t)row * t->width * t->texel],
                   (size_t)width * t->texel);
    });
}

void wgpuCommandBufferRelease(WGPUCommandBuffer commands) {
    release("wgpuCommandBufferRelease", commands);
}

void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder pass) {
    // Ending is only noted. The pass object still needs its own release, and its refusals are
    // already on the encoder.
    uses("wgpuRenderPassEncoderEnd", pass);
    record("wgpuRenderPassEncoderEnd", "#%d", pass->id);
}

void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder pass) {
    release("wgpuRenderPassEncoderRelease", pass);
}

void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline) {
    uses("wgpuRenderPassEncoderSetPipeline", pass, pipeline);
    record("wgpuRenderPassEncoderSetPipeline", "#%d pipeline=#%d", pass->id, pipeline->id);
    // Checked after recording, so that a refused command still appears among the calls. The other
    // pass commands do it in the same order.
    check_command("wgpuRenderPassEncoderSetPipeline", pass->encoder);
}

void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder pass, uint32_t index, WGPUBindGroup group, size_t count,
                                       uint32_t const* offsets) {
    // The group may be null, which is recorded as #0; the pass may not, since its number is read.
    uses("wgpuRenderPassEncoderSetBindGroup", pass, group);
    record("wgpuRenderPassEncoderSetBindGroup", "#%d index=%u group=#%d dynamic=%zu/%s", pass->id, index,
           group ? group->id : 0, count, null_or_set(offsets));
    check_command("wgpuRenderPassEncoderSetBindGroup", pass->encoder);
}

// Slot, offset and size are taken as they come. An offset past the end is not noticed here, so a
// test that wants it refused has to script "invalid".
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder pass, uint32_t slot, WGPUBuffer buffer,
                                          uint64_t offset, uint64_t size) {
    uses("wgpuRenderPassEncoderSetVertexBuffer", pass, buffer);
    record("wgpuRenderPassEncoderSetVertexBuffer", "#%d slot=%u buffer=#%d offset=%llu size=%llu", pass->id, slot,
           buffer ? buffer->id : 0, (unsigned long long)offset, (unsigned long long)size);
    check_command("wgpuRenderPassEncoderSetVertexBuffer", pass->encoder);
}

void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder pass, WGPUBuffer buffer, WGPUIndexFormat format,
                                         uint64_t offset, uint64_t size) {
    // Unlike the vertex buffer, the index buffer must not be null, because its number is read
    // without a test.
    uses("wgpuRenderPassEncoderSetIndexBuffer", pass, buffer);
    record("wgpuRenderPassEncoderSetIndexBuffer", "#%d buffer=#%d format=%d offset=%llu size=%llu", pass->id,
           buffer->id, (int)format, (unsigned long long)offset, (unsigned long long)size);
    check_command("wgpuRenderPassEncoderSetIndexBuffer", pass->encoder);
}

void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder pass, uint32_t vertices, uint32_t instances, uint32_t first_vertex,
                               uint32_t first_instance) {
    uses("wgpuRenderPassEncoderDraw", pass);
    record("wgpuRenderPassEncoderDraw", "#%d %u %u %u %u", pass->id, vertices, instances, first_vertex,
           first_instance);
    check_command("wgpuRenderPassEncoderDraw", pass->encoder);
}

void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder pass, uint32_t indices, uint32_t instances,
                                      uint32_t first_index, int32_t base_vertex, uint32_t first_instance) {
    uses("wgpuRenderPassEncoderDrawIndexed", pass);
    // base_vertex is the one signed argument, hence %d among the unsigned fields.
    record("wgpuRenderPassEncoderDrawIndexed", "#%d %u %u %u %d %u", pass->id, indices, instances, first_index,
           base_vertex, first_instance);
    check_command("wgpuRenderPassEncoderDrawIndexed", pass->encoder);
}

void wgpuComputePassEncoderEnd(WGPUComputePassEncoder pass) {
    uses("wgpuComputePassEncoderEnd", pass);
    record("wgpuComputePassEncoderEnd", "#%d", pass->id);
}

void wgpuComputePassEncoderRelease(WGPUComputePassEncoder pass) {
    release("wgpuComputePassEncoderRelease", pass);
}

void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder pass, WGPUComputePipeline pipeline) {
    uses("wgpuComputePassEncoderSetPipeline", pass, pipeline);
    record("wgpuComputePassEncoderSetPipeline", "#%d pipeline=#%d", pass->id, pipeline->id);
    // Setting a pipeline keeps no state in the pass, so a dispatch without one is not refused
    // unless the script says so.
    check_command("wgpuComputePassEncoderSetPipeline", pass->encoder);
}

void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder pass, uint32_t index, WGPUBindGroup group,
                                        size_t count, uint32_t const* offsets) {
    uses("wgpuComputePassEncoderSetBindGroup", pass, group);
    // Dynamic offsets are recorded as a count and whether the pointer was given, not by value.
    record("wgpuComputePassEncoderSetBindGroup", "#%d index=%u group=#%d dynamic=%zu/%s", pass->id, index,
           group ? group->id : 0, count, null_or_set(offsets));
    check_command("wgpuComputePassEncoderSetBindGroup", pass->encoder);
}

void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder pass, uint32_t x, uint32_t y, uint32_t z) {
    uses("wgpuComputePassEncoderDispatchWorkgroups", pass);
    // No shader runs, so storage buffers keep their bytes; the group counts are there to be
    // compared in the record.
    record("wgpuComputePassEncoderDispatchWorkgroups", "#%d %u %u %u", pass->id, x, y, z);
    check_command("wgpuComputePassEncoderDispatchWorkgroups", pass->encoder);
}

// ---- wgpu-native's own -----------------------------------------------------------------------------

void wgpuSetLogCallback(WGPULogCallback callback, void* userdata) {
    record("wgpuSetLogCallback", "callback=%s", null_or_set((void*)callback));
    // There is one callback for the whole library, independent of any instance or device; passing
    // null turns the messages off.
    g_log_callback = callback;
    g_log_userdata = userdata;
}

void wgpuSetLogLevel(WGPULogLevel level) {
    // The level is recorded but does not filter anything: a scripted message reaches the callback
    // whatever was set here.
    record("wgpuSetLogLevel", "level=%d", (int)level);
    // Gives the script a moment to log or write to stderr before any instance or adapter is
    // needed.
    react("wgpuSetLogLevel");
}

}  // extern "C"
