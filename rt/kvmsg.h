// Message module: the ring of 64 messages in global memory through which the
// board reports to the host.
//
// Every posting function may be called in any context (background, timer
// task, interrupt handler); posting disables interrupts (untimed, the flag is
// saved and restored). A message posted before msg_init succeeded goes to the
// kernel log only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/board.h"

constexpr uint32_t MSG_CAPACITY = 64;
constexpr uint32_t MSG_TEXT_SIZE = 404;
constexpr uint32_t MSG_MAX_TEXT = 400;
constexpr uint32_t MSG_TYPE_BASE = 0x10000087;
constexpr uint32_t MSG_PRESET_DEFAULT = 0xFFFF;
constexpr uint32_t MSG_WORK_BUFFER = 1024;

enum msg_class : int { MSG_LOG = 0, MSG_INFO = 1, MSG_WARNING = 2, MSG_ERROR = 3 };

struct msg_entry {
    uint32_t sequence;
    uint32_t type;
    uint32_t number;
    uint32_t closing_sequence;
    char text[MSG_TEXT_SIZE];
};
static_assert(sizeof(msg_entry) == 420);

struct msg_header {
    uint32_t mode;       // 1 cyclic, 0 blocking
    uint32_t capacity;   // 64
    uint32_t text_size;  // 404
    uint32_t count;      // messages posted since start or reset
};
static_assert(sizeof(msg_header) == 16);

struct msg_buffer {
    msg_header header;
    msg_entry entries[MSG_CAPACITY];
};
static_assert(sizeof(msg_buffer) == 26896);
static_assert(offsetof(msg_buffer, entries) == 16);

// Type word of an entry.
constexpr uint32_t msg_type_word(uint32_t cls, uint32_t preset, uint32_t submodule)
{
    return MSG_TYPE_BASE | (cls << 24) | (preset << 20) | (submodule << 8);
}
static_assert(msg_type_word(3, 2, 1) == 0x13200187);

using msg_debug_hook_t = int (*)(int cls, int preset, int submodule, int number, const char* text);
using msg_error_hook_t = int (*)(int submodule, int number);

// Board-side state (the engine reads and clears the two last-error words).
extern msg_buffer* msg_descriptor;
extern volatile int32_t msg_last_error_no;
extern volatile int32_t msg_last_submodule;
extern int msg_dlg_preset_log, msg_dlg_preset_info, msg_dlg_preset_warning, msg_dlg_preset_error;
extern int msg_timestamp_enable;
extern int msg_timestamp_digits;
extern char msg_timestamp_separator[4];

// bg, once. Allocates and publishes the ring, registers record 4369.
// Ends the application with status 1 when global memory is exhausted.
void msg_init();

// 1 once msg_init has succeeded.
int msg_initialized();

// any. Posts a fixed text. An invalid class (error 19) or preset (error 18)
// ends the application with status 1. Returns 1 when stored, 0 otherwise.
int msg_set(int cls, int preset, int submodule, int number, const char* text);
int msg_error_set(int submodule, int number, const char* text);
int msg_warning_set(int submodule, int number, const char* text);
int msg_info_set(int submodule, int number, const char* text);

// any. Format and post; return the characters the caller's format produced
// (without the time-stamp prefix).
int msg_printf(int cls, int preset, int submodule, int number, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int msg_error_printf(int submodule, int number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int msg_warning_printf(int submodule, int number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int msg_info_printf(int submodule, int number, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int msg_do_printf(int cls, int preset, int submodule, int number, const char* format, va_list args);

// any. 0 blocking, 1 cyclic.
void msg_mode_set(uint32_t mode);
// any. Default preset (0 or 2) of one class; an invalid preset posts error 16
// and ends the application, an invalid class posts error 17.
void msg_default_dialog_set(int cls, int preset);
int msg_last_error_number();
int msg_last_error_submodule();
void msg_error_clear();
// any. Restarts the ring (entries stay).
void msg_reset();
msg_error_hook_t msg_error_hook_set(msg_error_hook_t hook);
msg_debug_hook_t msg_debug_hook_set(msg_debug_hook_t hook);
// any. Returns the previous setting (0 or 1).
int msg_timestamp_mode_set(int flag);
// any. 1 when digits is 0..9; otherwise 6 digits and 0. separator may be none.
int msg_timestamp_format_set(int digits, const char* separator);
