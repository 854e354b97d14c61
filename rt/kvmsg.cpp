// Message module.
#include "rt/kvmsg.h"

#include <cstring>

#include "platform/board.h"
#include "rt/kv3720_cfg.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"

// Points at the ring in global memory once msg_init has allocated it, and stays null until then;
// msg_reset checks it before touching the header.
msg_buffer* msg_descriptor = nullptr;
volatile int32_t msg_last_error_no = 0;
volatile int32_t msg_last_submodule = 0;
int msg_dlg_preset_log = 0;
int msg_dlg_preset_info = 0;
int msg_dlg_preset_warning = 0;
// Preset used by msg_set for each class when it is given MSG_PRESET_DEFAULT: error messages start
// at 2 and the other classes at 0. msg_default_dialog_set accepts only 0 or 2 here.
int msg_dlg_preset_error = 2;
int msg_timestamp_enable = 0;
// Fraction digits of the seconds field in the time-stamp prefix; msg_timestamp_format_set keeps it
// in 0..9.
int msg_timestamp_digits = 6;
// Written after the time stamp; holds at most three characters plus the terminator.
char msg_timestamp_separator[4] = " ";

namespace {

// Slot for the next message. Cyclic mode wraps it to 0 after slot 63. Blocking mode leaves it at
// MSG_CAPACITY, and from then on msg_set drops messages until msg_mode_set or msg_reset brings it
// back to 0.
volatile uint32_t msg_write_index = 0;
int msg_init_done = 0;       // 1 once initialised (the ring may be used)
// Set on the first call, so msg_init runs its body only once even when that run failed and
// msg_init_done stayed 0.
int msg_init_tried = 0;
msg_debug_hook_t msg_debug_hook = nullptr;
msg_error_hook_t msg_error_hook = nullptr;

const char* const class_names[] = {"log", "info", "warning", "error"};

// Maps class 0..3 to its default-preset variable. Any other value gives null, which
// msg_default_dialog_set turns into error 17.
int* preset_of_class(int cls)
{
    switch (cls) {
    case 0: return &msg_dlg_preset_log;
    case 1: return &msg_dlg_preset_info;
    case 2: return &msg_dlg_preset_warning;
    case 3: return &msg_dlg_preset_error;
    default: return nullptr;
    }
}

// Without a ring, the kernel log is the only witness.
void to_kernel_log(int cls, int submodule, int number, const char* text)
{
    const char* cn = (cls >= 0 && cls <= 3) ? class_names[cls] : "?";
    printk("msg %s %d/%d: %s\n", cn, submodule, number, text ? text : "");
}

// Posts a module error of submodule 5 and ends the application.
void fatal(int number, const char* text)
{
    // The class and preset passed here are both valid, so the checks at the top of msg_set cannot
    // call fatal again.
    msg_set(MSG_ERROR, static_cast<int>(MSG_PRESET_DEFAULT), 5, number, text);
    brdlib_exit(1);
}

} // namespace

int msg_initialized()
{
    return msg_init_done;
}

void msg_init()
{
    if (msg_init_tried)
        return;
    msg_init_tried = 1;
    kv3720_cfg_section_t* c = kv3720_cfg();
    auto* buf = static_cast<msg_buffer*>(malloc_global(sizeof(msg_buffer)));
    if (!buf) {
        // A zero offset is left in the configuration section before the application ends.
        c->msg_offs = 0;
        printk("msg_init: no global memory for the message buffer\n");
        brdlib_exit(1);
        return;
    }
    // Fills every byte with 0xFF so that slots never written hold all-ones words instead of zeros.
    std::memset(buf, 0xFF, sizeof *buf);
    msg_descriptor = buf;
    // The configuration section gets the buffer's offset, and record 4369 then points at the whole
    // 26896-byte buffer through that offset.
    c->msg_offs = vcm_offset_of(buf);
    vcm_module_entry* e = vcm_module_register(4369, vcm_module_find(4359, nullptr), "Message Module", 1, 4, 0,
                                              VCM_RELEASE, 0, 0, 0, 0);
    vcm_memory_ptr_set(e, vcm_address_of(c->msg_offs), sizeof(msg_buffer));
    volatile msg_header* h = &buf->header;
    h->mode = 1;
    h->capacity = MSG_CAPACITY;
    h->text_size = MSG_TEXT_SIZE;
    h->count = 0;
    msg_debug_hook = nullptr;
    msg_error_hook = nullptr;
    msg_write_index = 0;
    msg_last_error_no = 0;
    msg_last_submodule = 0;
    // Set only after the header, hooks, index and error words are in place, so msg_set never
    // writes into a half-prepared ring.
    msg_init_done = 1;
    vcm_module_status_set(e, 1);
}

int msg_set(int cls, int preset, int submodule, int number, const char* text)
{
    // The class and preset are checked before the initialisation test, so a bad class or preset
    // ends the application even when only the kernel log would have been used.
    if (cls < 0 || cls > 3) {
        fatal(19, "Message Module: Invalid message class specification!");
        return 0;
    }
    if (preset != 0 && preset != 2 && preset != static_cast<int>(MSG_PRESET_DEFAULT)) {
        fatal(18, "Message Module: Invalid dialog specification!");
        return 0;
    }
    if (!text)
        text = "";
    if (!msg_init_done) {
        to_kernel_log(cls, submodule, number, text);
        return 0;
    }
    // The debug hook can veto any message by returning 0. For class 3 the error hook is also
    // asked, and its result is combined with a bitwise AND.
    int post = 1;
    if (msg_debug_hook)
        post = msg_debug_hook(cls, preset, submodule, number, text);
    if (msg_error_hook && cls == MSG_ERROR)
        post &= msg_error_hook(submodule, number);
    if (!post)
        return 0;

    // Interrupts stay off until the entry is complete, so a post from an interrupt handler cannot
    // interleave with count, write index and entry updates.
    int saved = plat_irq_save();
    msg_buffer* b = msg_descriptor;
    volatile msg_header* h = &b->header;
    // The count and the last-error words are updated before the full-ring test, so they also
    // change for a message that blocking mode then drops.
    uint32_t seq = h->count + 1;
    h->count = seq;
    if (cls == MSG_ERROR) {
        msg_last_error_no = number;
        msg_last_submodule = submodule;
    }
    uint32_t idx = msg_write_index;
    if (h->mode == 0 && idx >= MSG_CAPACITY) {
        plat_irq_restore(saved);
        return 0;
    }
    if (idx >= MSG_CAPACITY)
        idx = 0;
    // cls is already known to be 0..3 here, so preset_of_class returns a valid pointer.
    if (preset == static_cast<int>(MSG_PRESET_DEFAULT))
        preset = *preset_of_class(cls);
    volatile msg_entry* e = &b->entries[idx];
    e->sequence = seq;
    // The preset is masked to 4 bits and the submodule to 16 bits. For example, class 3, preset 2,
    // submodule 1 gives 0x13200187.
    e->type = msg_type_word(static_cast<uint32_t>(cls), static_cast<uint32_t>(preset) & 0xF,
                            static_cast<uint32_t>(submodule) & 0xFFFF);
    e->number = static_cast<uint32_t>(number);
    // Scans at most 401 characters, which is enough to tell whether the text fits. A 500-character
    // text is stored as its first 399 characters, then "~" and a terminator. A 20-character text
    // is stored as-is with its terminator.
    size_t len = strnlen(text, MSG_MAX_TEXT + 1);
    char* dst = const_cast<char*>(e->text);
    if (len > MSG_MAX_TEXT) {
        kv_memcpyx(dst, text, MSG_MAX_TEXT - 1);
        kv_memcpyx(dst + MSG_MAX_TEXT - 1, "~", 2);
    } else {
        kv_memcpyx(dst, text, len);
        kv_memcpyx(dst + len, "", 1);
    }
    // This is a compiler fence between the payload stores and closing_sequence. Because sequence
    // is written first and closing_sequence last, the two differ while a slot is being rewritten.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    e->closing_sequence = seq;
    ++idx;
    // In blocking mode the index stays at 64 after slot 63, so the next post is dropped.
    if (idx >= MSG_CAPACITY && h->mode == 1)
        idx = 0;
    msg_write_index = idx;
    // The VCM is notified only after the entry is fully written.
    vcm_entry_changed();
    plat_irq_restore(saved);
    return 1;
}

int msg_error_set(int submodule, int number, const char* text)
{
    return msg_set(MSG_ERROR, static_cast<int>(MSG_PRESET_DEFAULT), submodule, number, text);
}

int msg_warning_set(int submodule, int number, const char* text)
{
    return msg_set(MSG_WARNING, static_cast<int>(MSG_PRESET_DEFAULT), submodule, number, text);
}

int msg_info_set(int submodule, int number, const char* text)
{
    return msg_set(MSG_INFO, static_cast<int>(MSG_PRESET_DEFAULT), submodule, number, text);
}

int msg_do_printf(int cls, int preset, int submodule, int number, const char* format, va_list args)
{
    char buf[MSG_WORK_BUFFER];
    // Interrupts are off for the formatting and the post. msg_set saves and restores the flag
    // again inside this region.
    int saved = plat_irq_save();
    size_t pre = 0;
    if (msg_timestamp_enable) {
        double t = ts_time_read();
        // For example, with t = 3725.5 s and 6 digits: h = 1, m = 2 and s = 5.5. The seconds get
        // width 9, which gives "01:02:05.500000" followed by the separator.
        int h = static_cast<int>(t / 3600.0);
        int m = static_cast<int>((t - 3600.0 * h) / 60.0);
        double s = t - 3600.0 * h - 60.0 * m;
        int d = msg_timestamp_digits;
        int n = brd_snprintf(buf, sizeof buf, "%02d:%02d:%0*.*f%s", h, m, d ? d + 3 : 2, d, s,
                             msg_timestamp_separator);
        // A negative result counts as no prefix. A prefix that was truncated counts as 1023
        // characters, so buf + pre always stays inside the buffer.
        pre = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    // The return value is the length the caller's format would produce, even when that length did
    // not fit into what is left of the 1024 bytes.
    int produced = brd_vsnprintf(buf + pre, sizeof buf - pre, format ? format : "", args);
    msg_set(cls, preset, submodule, number, buf);
    plat_irq_restore(saved);
    return produced;
}

int msg_printf(int cls, int preset, int submodule, int number, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = msg_do_printf(cls, preset, submodule, number, format, ap);
    va_end(ap);
    return n;
}

int msg_error_printf(int submodule, int number, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = msg_do_printf(MSG_ERROR, static_cast<int>(MSG_PRESET_DEFAULT), submodule, number, format, ap);
    va_end(ap);
    return n;
}

int msg_warning_printf(int submodule, int number, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = msg_do_printf(MSG_WARNING, static_cast<int>(MSG_PRESET_DEFAULT), submodule, number, format, ap);
    va_end(ap);
    return n;
}

int msg_info_printf(int submodule, int number, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = msg_do_printf(MSG_INFO, static_cast<int>(MSG_PRESET_DEFAULT), submodule, number, format, ap);
    va_end(ap);
    return n;
}

void msg_mode_set(uint32_t mode)
{
    if (!msg_init_done)
        return;
    int saved = plat_irq_save();
    msg_descriptor->header.mode = mode;
    // A write index at the end, meaning a full blocking ring, goes back to 0, so posting resumes
    // at slot 0 in either mode.
    if (msg_write_index >= MSG_CAPACITY)
        msg_write_index = 0;
    plat_irq_restore(saved);
    vcm_entry_changed();
}

void msg_default_dialog_set(int cls, int preset)
{
    // The preset is checked before the class. A bad preset is fatal, while a bad class only posts
    // error 17 and returns.
    if (preset != 0 && preset != 2) {
        fatal(16, "msg_default_dialog_set(): Invalid default dialog specification!");
        return;
    }
    int* p = preset_of_class(cls);
    if (!p) {
        msg_error_set(5, 17, "msg_default_dialog_set(): Invalid message class specification!");
        return;
    }
    *p = preset;
}

int msg_last_error_number()
{
    return msg_last_error_no;
}

int msg_last_error_submodule()
{
    return msg_last_submodule;
}

void msg_error_clear()
{
    msg_last_error_no = 0;
    msg_last_submodule = 0;
}

void msg_reset()
{
    // Only the error words, the write index and the header count are cleared; the entries keep
    // their old contents until they are overwritten. This also works before msg_init, since the
    // descriptor is checked.
    int saved = plat_irq_save();
    msg_last_error_no = 0;
    msg_last_submodule = 0;
    msg_write_index = 0;
    if (msg_descriptor)
        msg_descriptor->header.count = 0;
    plat_irq_restore(saved);
}

msg_error_hook_t msg_error_hook_set(msg_error_hook_t hook)
{
    msg_error_hook = hook;
    // Returns the hook just installed, not the previous one.
    return hook;
}

msg_debug_hook_t msg_debug_hook_set(msg_debug_hook_t hook)
{
    msg_debug_hook = hook;
    return hook;
}

int msg_timestamp_mode_set(int flag)
{
    int old = msg_timestamp_enable;
    msg_timestamp_enable = flag ? 1 : 0;
    return old;
}

int msg_timestamp_format_set(int digits, const char* separator)
{
    // Digits outside 0..9 fall back to 6 and give a return of 0, but a separator passed in is
    // still applied.
    int ok = digits >= 0 && digits <= 9;
    msg_timestamp_digits = ok ? digits : 6;
    if (separator) {
        // At most three characters are copied, so the terminator always fits the 4-byte array.
        // Longer separators are cut to three characters.
        size_t n = strnlen(separator, 3);
        std::memcpy(msg_timestamp_separator, separator, n);
        msg_timestamp_separator[n] = 0;
    }
    return ok;
}
