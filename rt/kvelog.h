// Event log: time-stamped timing events of the real-time side, written into
// one of two board buffers, copied to host-visible twins once per background
// pass and swapped on the host's request.
#pragma once

#include <cstddef>
#include <cstdint>

struct elog_record {
    uint32_t count;
    uint32_t ts_mat;
    uint32_t ts_mit;
    uint32_t code;
    uint32_t value;
    uint32_t object_id;
    uint32_t closing_count;
};
static_assert(sizeof(elog_record) == 28);

constexpr uint32_t ELOG_RECORDS = 128;
constexpr uint32_t ELOG_BUFFER_BYTES = ELOG_RECORDS * sizeof(elog_record);
static_assert(ELOG_BUFFER_BYTES == 3584);
constexpr uint32_t ELOG_DISPLAY_NAME = 32;
constexpr uint32_t ELOG_LABEL = 4;

// Information block (14 words, memory block of record 4377).
struct elog_info {
    uint32_t host_buffer0;
    uint32_t records_per_buffer;
    uint32_t display_table;
    uint32_t displays;
    uint32_t event_table;
    uint32_t events;
    uint32_t display_name_bytes;
    uint32_t label_bytes;
    uint32_t host_buf[2];
    uint32_t filling_index;
    uint32_t swap_request;
    uint32_t category;
    uint32_t change_flags;     // bit 1: host requests the category of word 12
};
static_assert(sizeof(elog_info) == 56);
static_assert(offsetof(elog_info, host_buf) == 0x20 && offsetof(elog_info, change_flags) == 0x34);

struct elog_display_entry {
    char name[ELOG_DISPLAY_NAME];
};
static_assert(sizeof(elog_display_entry) == 32);

struct elog_event_entry {
    uint32_t event;
    uint32_t display;
    uint32_t style;
    uint32_t reserved;
    uint32_t object_id;
    char label[ELOG_LABEL];
};
static_assert(sizeof(elog_event_entry) == 24);

// Event codes.
constexpr uint32_t ELOG_TASK_START = 0x100, ELOG_TASK_END = 0x101, ELOG_TASK_READY = 0x202,
                   ELOG_OVERRUN = 0x403, ELOG_DEADLINE = 0x415, ELOG_INT_ENTRY = 0x804,
                   ELOG_INT_EXIT = 0x805, ELOG_SERVICES_ENABLED = 0x1006, ELOG_SERVICES_DISABLED = 0x1007,
                   ELOG_IDLE_ENTER = 0x1008, ELOG_IDLE_LEAVE = 0x1009, ELOG_SLICE_START = 0x40016,
                   ELOG_SLICE_END = 0x40017;

// Writer state (shared by every writer).
extern elog_record* volatile elog_buffer_ptr;
extern volatile uint32_t elog_buffer_index;
extern uint32_t elog_buffer_size;
extern volatile uint32_t elog_buffer_mode;
extern volatile uint32_t elog_current_category;
extern volatile uint32_t elog_event_count;
extern elog_info* elog_info_struct_ptr;
extern elog_record* elog_board_buffer[2];

// bg, once. 0 when set up; 1 when record 4377 already has status 1.
// Allocation failures post error 15 and end the application.
int elog_init();
// any, lock. Appends an event when its category is recorded.
void elog_event_write(uint32_t code, uint32_t value, uint32_t object_id);
// bg. Category request, copy to the host buffer, swap.
void elog_service();
// bg, lock. Index of the new display or -1 (no global memory).
int elog_define_display(const char* name);
// bg. 0, or 2 for a display index out of range.
int elog_set_display_label(uint32_t display, const char* name);
// bg, lock. 0; 2 bad display; 3 no global memory.
int elog_describe_event(uint32_t event, uint32_t display, uint32_t style, uint32_t reserved,
                        uint32_t object_id, const char* label);
// any. Replace / OR / clear the category and tell the host.
void elog_category_write(uint32_t mask);
void elog_category_set(uint32_t bits);
void elog_category_reset(uint32_t bits);
// any. Returns the previous mode (0 wrap around, other: stop when full).
uint32_t elog_buffer_mode_set(uint32_t mode);
