// python/module.cpp: the extension module mallowbox._mallowbox (nanobind): the
// stepped game of stepped_game.h as the class _Game, frames as numpy arrays (a
// view of the mapping, a copy under seq, R, G, B under seq), the input names and
// records of the kit's convention, the record types and the frame hash. Every
// call on a _Game lets go of the GIL before it takes the game's lock, so that
// a wait for a step never holds up the other threads, nor they it; the Python
// side (python/mallowbox/game.py) says what each call means to a script.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <string.h>

#include "input_names.h"
#include "ollix_input.h"
#include "stepped_game.h"

namespace nb = nanobind;

namespace {

using pixels_view = nb::ndarray<nb::numpy, const uint8_t, nb::ndim<3>, nb::c_contig>;
using pixels_owned = nb::ndarray<nb::numpy, uint8_t, nb::ndim<3>, nb::c_contig>;

// Owns one game for the Python object _Game. The destructor takes no lock: it runs once no
// reference is left, and a running method call holds one, so no other call can be inside the game
// by then.
struct game_handle {
    stepped_game g;
    ~game_handle() {
        // The views of the mapping hold this object, so none is left here.
        stepped_game_kill(&g);
        // Comes after the kill, so the process and the session script are closed before the frame
        // file is unmapped. Neither end nor kill unmaps it, which is why a view taken earlier
        // stays readable after the game has ended.
        stepped_game_release(&g);
    }
};

// Runs fn with the GIL let go and the game's lock held.
template <typename F>
auto locked(game_handle* h, F&& fn) {
    // The order of these two guards matters. await_step takes the GIL again while it holds the
    // game's lock, so a thread that waited for the lock with the GIL in hand would deadlock with
    // it. On return they unwind in reverse: first the lock is freed, then the GIL is taken back.
    // In between, fn must touch no Python object unless it acquires the GIL itself.
    nb::gil_scoped_release free_gil;
    std::lock_guard<std::mutex> hold(h->g.lock);
    return fn(&h->g);
}

// Builds Python objects, so it must run with the GIL held, outside locked(). The payload is passed
// with its length, so zero bytes inside it are kept, and a record without payload gives an empty
// bytes object.
nb::tuple record_tuple(const out_record& r) {
    return nb::make_tuple(r.header.type, r.header.sub, r.header.len, r.header.a, r.header.b,
                          nb::bytes((const char*)r.payload.data(), r.payload.size()));
}

// The fields come in the order of the first five parameters of _Game.send, so a script can unpack
// the tuple straight into that call.
nb::tuple header_tuple(const record_header& r) {
    return nb::make_tuple(r.type, r.sub, r.len, r.a, r.b);
}

// A name of the convention as its code, or None.
nb::object code_of(bool (*lookup)(const std::string&, uint16_t*), const std::string& name) {
    uint16_t code = 0;
    // None rather than 0, so that an unknown name can't be mistaken for a code.
    if (!lookup(name, &code)) return nb::none();
    return nb::int_(code);
}

// The pixels of a frame read in place, as an array over the mapping that keeps
// the game (and so the mapping) alive while it lives.
nb::object view_of(game_handle* h, const frame_place& p) {
    // Rows come first and are packed without padding: pixel x, y starts at byte (y * width + x) *
    // 4. In a frame 320 wide, x = 2 and y = 1 gives (320 + 2) * 4 = 1288.
    size_t shape[3] = {p.height, p.width, 4};
    // nb::find returns the Python object that already wraps h, and the array holds a reference to
    // it as its owner. The const element type makes the array read-only for the script, so it
    // can't write into the shared file.
    pixels_view view(p.pixels, 3, shape, nb::find(h));
    return nb::make_tuple(view, p.frame_number, p.flags, p.seq);
}

}  // namespace

NB_MODULE(_mallowbox, m) {
    m.doc() = "The parent library of mallowbox, for the mallowbox package (use mallowbox.Game).";

    // Creating a _Game starts nothing: the process, the frame file and the session script come
    // with start. The methods turn Python arguments into plain C++ values first, work inside
    // locked(), and build their Python results after it.
    nb::class_<game_handle>(m, "_Game")
        .def(nb::init<>())
        .def("start",
             [](game_handle* h, const std::vector<std::string>& argv, const std::string& frame_path, uint32_t cap_w,
                uint32_t cap_h, const std::string& script_path, const std::string& header) {
                 std::string why;
                 bool ok = locked(h, [&](stepped_game* g) {
                     return stepped_game_start(g, argv, frame_path, cap_w, cap_h, script_path, header, &why);
                 });
                 // An empty text means success here, so each way start fails has to leave a reason
                 // in why.
                 return ok ? std::string() : why;
             },
             "Starts the sandbox; '' or why it could not start.")
        .def("send",
             [](game_handle* h, uint8_t type, uint8_t sub, uint16_t len, int16_t a, int16_t b, nb::bytes payload) {
                 // Copied while the GIL is still held, because the code inside locked() may not
                 // touch the bytes object. The explicit size keeps zero bytes in the payload.
                 std::string data(payload.c_str(), payload.size());
                 return locked(h, [&](stepped_game* g) {
                     // The record is only appended to the input held for the next step, and to the
                     // session script if there is one; send_step writes it to the pipe. False
                     // means that no game is running.
                     return stepped_game_send(g, record_header{type, sub, len, a, b}, data);
                 });
             },
             nb::arg("type"), nb::arg("sub"), nb::arg("len"), nb::arg("a"), nb::arg("b"),
             nb::arg("payload") = nb::bytes("", 0))
        .def("key",
             [](game_handle* h, uint8_t device, uint16_t code, bool down, int presses) {
                 return locked(h, [&](stepped_game* g) { return stepped_game_key(g, device, code, down, presses); });
             },
             nb::arg("device"), nb::arg("code"), nb::arg("down"), nb::arg("presses") = -1)
        .def("send_step", [](game_handle* h) { return locked(h, stepped_game_send_step); })
        .def("await_step",
             [](game_handle* h) {
                 bool raised = false;
                 // Python's signal handlers run here (Ctrl-C's KeyboardInterrupt among them).
                 auto interrupted = [&raised]() {
                     // Runs in the middle of the wait, with the game's lock still held and the GIL
                     // let go by locked(), so the GIL must be taken back before Python is called.
                     // The wait asks after a read that brought no record, and such a read lasts 50
                     // ms at most.
                     nb::gil_scoped_acquire gil;
                     raised = PyErr_CheckSignals() != 0;
                     return raised;
                 };
                 step_end end = locked(h, [&](stepped_game* g) { return stepped_game_await_step(g, interrupted); });
                 // Thrown only here, once locked() has freed the lock and taken the GIL back; it
                 // carries the exception the signal handler left set. The step stays pending after
                 // an interruption, so a later await_step goes on waiting for the same one.
                 if (raised) throw nb::python_error();
                 return (int)end;
             },
             "Waits for the pending step: STEP_FRAMED, STEP_UNFRAMED or STEP_ENDED.")
        .def("take",
             [](game_handle* h, const std::vector<uint8_t>& types) {
                 // The records are moved out under the lock and turned into tuples after it, when
                 // the GIL is held again. Records of other types stay kept in their order.
                 std::vector<out_record> taken = locked(h, [&](stepped_game* g) { return stepped_game_take(g, types); });
                 nb::list out;
                 for (const out_record& r : taken) out.append(record_tuple(r));
                 return out;
             },
             nb::arg("types") = std::vector<uint8_t>{},
             "Takes the kept records of the types given (all when none): (type, sub, len, a, b, payload).")
        .def("take_audio",
             [](game_handle* h) {
                 // The samples move into a vector on the heap whose buffer becomes the array's
                 // memory. The capsule is the array's owner and deletes the vector when the last
                 // array over it is gone.
                 auto* bytes = new std::vector<uint8_t>(locked(h, stepped_game_take_audio));
                 nb::capsule owner(bytes, [](void* p) noexcept { delete (std::vector<uint8_t>*)p; });
                 // A frame is 4 bytes, one int16 for each of two channels: 4,000 bytes give a 1000
                 // x 2 array, and no audio gives 0 x 2.
                 size_t shape[2] = {bytes->size() / 4, 2};
                 return nb::ndarray<nb::numpy, int16_t, nb::ndim<2>>((int16_t*)bytes->data(), 2, shape, owner);
             },
             "The audio frames kept since the last call: an (N, 2) int16 array, left and right.")
        .def("frame_view",
             [](game_handle* h, int timeout_ms) -> nb::object {
                 frame_place p;
                 if (!locked(h, [&](stepped_game* g) { return stepped_game_frame_place(g, &p, timeout_ms); }))
                     return nb::none();
                 // The sandbox may publish over these pixels as soon as the place is returned. A
                 // script therefore reads them first and then passes the seq it got here to
                 // frame_still.
                 return view_of(h, p);
             },
             nb::arg("timeout_ms") = 100,
             "The last frame in place: (B,G,R,A array over the mapping, number, flags, seq), or None.")
        .def("frame_still",
             [](game_handle* h, uint32_t seq) {
                 // True while the counter still has the value the view came with, so what was read
                 // before this call belongs to that one frame. Asking before reading the pixels
                 // would prove nothing about them.
                 return locked(h, [&](stepped_game* g) { return stepped_game_frame_still(g, seq); });
             })
        .def("frame_copy",
             [](game_handle* h, int timeout_ms) -> nb::object {
                 auto* copy = new frame_copy;
                 bool ok = locked(h, [&](stepped_game* g) {
                     // The mapping is null until start has succeeded, so a game not yet started
                     // gives None instead of a read through a null pointer.
                     return g->frame.map && frame_file_read_within(&g->frame, copy, timeout_ms);
                 });
                 if (!ok) {
                     // No capsule owns the copy yet on this path, so it is freed by hand; past
                     // this point the capsule does it.
                     delete copy;
                     return nb::none();
                 }
                 // The copy's own buffer becomes the array's: no second copy.
                 nb::capsule owner(copy, [](void* p) noexcept { delete (frame_copy*)p; });
                 size_t shape[3] = {copy->height, copy->width, 4};
                 pixels_owned pixels(copy->pixels.data(), 3, shape, owner);
                 return nb::make_tuple(pixels, copy->frame_number, copy->flags, copy->seq);
             },
             nb::arg("timeout_ms") = 100, "The last frame copied under seq: (B,G,R,A array, number, flags, seq), or None.")
        .def("frame_rgb",
             [](game_handle* h, nb::object out, int timeout_ms) -> nb::object {
                 // This first read only learns the size, to make an array that fits. The pixels
                 // are copied by a second read below, which overwrites p with the frame it really
                 // took.
                 frame_place p;
                 if (!locked(h, [&](stepped_game* g) { return stepped_game_frame_place(g, &p, timeout_ms); }))
                     return nb::none();
                 nb::object target = out;
                 if (out.is_none()) {
                     size_t shape[3] = {p.height, p.width, 3};
                     // The cast comes first so that the product is computed in size_t and not in
                     // 32 bits. A 320 x 240 frame needs 230,400 bytes.
                     auto* bytes = new uint8_t[(size_t)p.height * p.width * 3];
                     nb::capsule owner(bytes, [](void* q) noexcept { delete[] (uint8_t*)q; });
                     target = nb::cast(pixels_owned(bytes, 3, shape, owner));
                 }
                 pixels_owned into = nb::cast<pixels_owned>(target);
                 // Pointer and size are taken now, with the GIL held, for use inside locked(). The
                 // elements are single bytes, so size() is also the capacity in bytes; a frame
                 // that needs more is refused before a byte is written.
                 uint8_t* data = into.data();
                 size_t capacity = into.size();
                 if (into.shape(2) != 3) return nb::none();
                 bool ok = locked(h, [&](stepped_game* g) {
                     return stepped_game_read_rgb(g, data, capacity, &p, timeout_ms);
                 });
                 // The frame may have changed size between the two reads, and the capacity check
                 // alone misses that: 320 x 200 needs 192,000 bytes and fits an array made for 320
                 // x 240, but its rows would not match the shape. On None the contents of the
                 // array mean nothing.
                 if (!ok || into.shape(0) != p.height || into.shape(1) != p.width) return nb::none();
                 return nb::make_tuple(target, p.frame_number);
             },
             nb::arg("out").none(), nb::arg("timeout_ms") = 100,
             "The last frame as R, G, B under seq, into `out` (height x width x 3) or a new array: (array, number).")
        .def("end",
             [](game_handle* h, int timeout_ms) {
                 std::string errors;
                 // The status is the one from the wait, before any kill, so exited is false for a
                 // game that did not end in time. Called again later, it returns the stored status
                 // with an empty error text.
                 exit_status st = locked(h, [&](stepped_game* g) { return stepped_game_end(g, timeout_ms, &errors); });
                 return nb::make_tuple(st.exited, st.code, st.signal, errors);
             },
             nb::arg("timeout_ms") = 5000, "Quits, waits, kills if need be: (exited, code, signal, stderr).")
        .def("kill", [](game_handle* h) { locked(h, [](stepped_game* g) { stepped_game_kill(g); return 0; }); })
        .def("stderr",
             [](game_handle* h) {
                 // Empty once the game has been ended or killed, since the text goes with the
                 // sandbox; end returns it for that reason.
                 return locked(h, [](stepped_game* g) { return g->s ? sandbox_stderr(g->s) : std::string(); });
             })
        .def_prop_rw(
            "keep_audio", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->keep_audio; }); },
            [](game_handle* h, bool on) { locked(h, [on](stepped_game* g) { return g->keep_audio = on; }); })
        .def_prop_ro("pid", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->s ? (int)g->s->pid : -1; }); })
        .def_prop_ro("steps", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->clock.steps; }); })
        .def_prop_ro("steps_sent", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->steps_sent; }); })
        .def_prop_ro("time_ns", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->clock.ns; }); })
        .def_prop_ro("rate", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->rate; }); })
        .def_prop_ro("frames", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->frames; }); })
        .def_prop_ro("records_dropped",
                     [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->records_dropped; }); })
        .def_prop_ro("ended", [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->ended; }); })
        .def_prop_ro("step_pending",
                     [](game_handle* h) { return locked(h, [](stepped_game* g) { return g->step_pending; }); });

    // ---- the input convention -----------------------------------------------------------
    m.def("key_code", [](const std::string& n) { return code_of(key_code, n); }, "A key's code by its script name, or None.");
    m.def("mouse_button_code", [](const std::string& n) { return code_of(mouse_button_code, n); });
    m.def("pad_button_code", [](const std::string& n) { return code_of(pad_button_code, n); });
    m.def("stick_code", [](const std::string& n) { return code_of(stick_code, n); });
    // The input_ functions only build a header and touch no game, so they need no lock. Nothing
    // reaches the sandbox until the script passes the tuple to send.
    m.def("input_pointer", [](int16_t x, int16_t y) { return header_tuple(input_pointer(x, y)); });
    m.def("input_motion", [](int16_t dx, int16_t dy) { return header_tuple(input_motion(dx, dy)); });
    m.def("input_wheel", [](int16_t dx, int16_t dy) { return header_tuple(input_wheel(dx, dy)); });
    m.def("input_pad_stick", [](int pad, uint16_t stick, int16_t x, int16_t y) {
        return header_tuple(input_pad_stick(pad, stick, x, y));
    });
    m.def("input_pad_present", [](int pad, bool present) { return header_tuple(input_pad_present(pad, present)); });
    m.def("step_length_ms", &step_length_ms, "The `len` mallowbox-run gives step number `step` (from 1).");
    m.def("frame_hash",
          [](nb::ndarray<const uint8_t, nb::c_contig> pixels, uint32_t width, uint32_t height) -> nb::object {
              // The hash reads width * height * 4 bytes from the bare pointer, so the array must
              // hold exactly that many: 307,200 for 320 x 240. Only the total counts, so a flat
              // array works as well as a three-dimensional one.
              if (pixels.size() != (size_t)width * height * 4) return nb::none();
              return nb::int_(stepped_game_hash(pixels.data(), width, height));
          },
          "mallowbox-run's --hashes of a B,G,R,A frame: 64-bit FNV-1a over width, height and pixels.");

    m.attr("DEV_KEYBOARD") = (int)OLLIX_DEV_KEYBOARD;
    m.attr("DEV_MOUSE") = (int)OLLIX_DEV_MOUSE;
    m.attr("DEV_PAD0") = (int)OLLIX_DEV_PAD0;
    m.attr("PADS") = (int)OLLIX_PADS;
    // STEP_INTERRUPTED gets no name here, because await_step raises the pending Python exception
    // in its place.
    m.attr("STEP_FRAMED") = (int)STEP_FRAMED;
    m.attr("STEP_UNFRAMED") = (int)STEP_UNFRAMED;
    m.attr("STEP_ENDED") = (int)STEP_ENDED;
    m.attr("FRAME_DEFAULT_CAP_W") = FRAME_DEFAULT_CAP_W;
    m.attr("FRAME_DEFAULT_CAP_H") = FRAME_DEFAULT_CAP_H;
    // The record types by name, from the link's one table; each way's names by type.
    nb::dict in_names, out_names;
    for (const record_kind& k : RECORD_KINDS) {
        // A kind added to RECORD_KINDS appears in Python without a change here. The names are kept
        // in one dict per direction, so a type number used both ways would keep both its names.
        m.attr(k.name) = k.type;
        (k.direction == RECORD_IN ? in_names : out_names)[nb::int_(k.type)] = k.name;
    }
    m.attr("IN_NAMES") = in_names;
    m.attr("OUT_NAMES") = out_names;
}
