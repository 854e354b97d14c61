// Event log.
#include "rt/kvelog.h"

#include <cstring>

#include "platform/board.h"
#include "rt/brdlib_int.h"
#include "rt/kvexit_hook.h"
#include "rt/kvmem.h"
#include "rt/kvmsg.h"
#include "rt/kvts.h"
#include "rt/kvvcm.h"

elog_record* volatile elog_buffer_ptr = nullptr;
volatile uint32_t elog_buffer_index = 0;
uint32_t elog_buffer_size = ELOG_RECORDS;
volatile uint32_t elog_buffer_mode = 0;
volatile uint32_t elog_current_category = 0;
volatile uint32_t elog_event_count = 0;
elog_info* elog_info_struct_ptr = nullptr;
elog_record* elog_board_buffer[2] = {nullptr, nullptr};

namespace {

// Copies run each pass while the category has bits in 0x0FFFFF00 or this flag is set. The flag
// clears only in a pass with category 0, so that pass still copies once.
uint32_t copy_flag = 1;
uint32_t copy_bytes = ELOG_BUFFER_BYTES;
void* host_fill = nullptr;     // host buffer being filled

void init_records(elog_record* b)
{
    // Unused records have count 0 and 0xFFFFFFFF time stamps and closing count.
    for (uint32_t i = 0; i < ELOG_RECORDS; ++i)
        b[i] = elog_record{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0xFFFFFFFFu};
}

void fail()
{
    msg_error_set(5, 15, "elog_init(): Memory allocation error.");
    brdlib_exit(1);
}

// Copies at most n - 1 characters and a terminator into a host-visible
// field of n bytes.
void put_name(char* dst, const char* src, size_t n)
{
    // tmp is zeroed and all n bytes are copied, so the rest of the field is cleared too.
    char tmp[ELOG_DISPLAY_NAME] = {};
    size_t len = src ? strnlen(src, n - 1) : 0;
    if (len)
        std::memcpy(tmp, src, len);
    kv_memcpyx(dst, tmp, n);
}

// Grows a table in global memory by one entry of size bytes, copying the
// old entries; the caller fills the new entry and raises the count.
void* grow_table(uint32_t old_addr, uint32_t count, size_t size)
{
    auto* fresh = static_cast<char*>(malloc_global((count + 1) * size));
    if (!fresh)
        return nullptr;
    if (count)
        kv_memcpyx(fresh, brd_ptr<void>(old_addr), count * size);
    return fresh;
}

} // namespace

int elog_init()
{
    // Returns 1 with no changes once record 4377 has status 1. The record is registered under
    // record 4359.
    vcm_module_entry* e = vcm_module_find(4377, nullptr);
    if (e && vcm_module_status_get(e) == 1)
        return 1;
    e = vcm_module_register(4377, vcm_module_find(4359, nullptr), "Event Logging Module", 2, 1, 1, VCM_RELEASE,
                            0, 0, 0, 0);
    auto* info = static_cast<elog_info*>(vcm_cfg_malloc(sizeof(elog_info)));
    if (!info) {
        fail();
        return 1;
    }
    vcm_memory_ptr_set(e, info, sizeof *info);
    elog_info_struct_ptr = info;
    for (int i = 0; i < 2; ++i) {
        elog_board_buffer[i] = static_cast<elog_record*>(brdlib_malloc(ELOG_BUFFER_BYTES));
        if (!elog_board_buffer[i]) {
            fail();
            return 1;
        }
        init_records(elog_board_buffer[i]);
    }
    elog_buffer_index = 0;
    elog_buffer_size = ELOG_RECORDS;
    elog_buffer_mode = 0;
    elog_current_category = 0;
    elog_event_count = 0;
    elog_buffer_ptr = elog_board_buffer[0];
    // Two host-visible buffers in global memory, published as board addresses. Host buffer k
    // mirrors board buffer k.
    void* host[2];
    for (int i = 0; i < 2; ++i) {
        host[i] = malloc_global(ELOG_BUFFER_BYTES);
        if (!host[i]) {
            fail();
            return 1;
        }
    }
    volatile elog_info* in = info;
    in->host_buf[0] = brd_addr(host[0]);
    in->host_buf[1] = brd_addr(host[1]);
    in->host_buffer0 = brd_addr(host[0]);
    in->records_per_buffer = ELOG_RECORDS;
    in->display_table = 0;
    in->displays = 0;
    in->event_table = 0;
    in->events = 0;
    in->display_name_bytes = ELOG_DISPLAY_NAME;
    in->label_bytes = ELOG_LABEL;
    in->filling_index = 0;
    in->swap_request = 0;
    in->category = elog_current_category;
    in->change_flags = 0;
    // Host buffers start with the same unused-record markers as the board buffers.
    kv_memcpyx(host[1], elog_board_buffer[1], ELOG_BUFFER_BYTES);
    kv_memcpyx(host[0], elog_board_buffer[0], ELOG_BUFFER_BYTES);
    host_fill = host[0];
    copy_flag = 1;
    copy_bytes = ELOG_BUFFER_BYTES;
    // Status 1 is set only after everything is allocated, so an init that failed part way does not
    // count as set up.
    vcm_module_status_set(e, 1);
    return 0;
}

void elog_event_write(uint32_t code, uint32_t value, uint32_t object_id)
{
    // Filters before taking the lock. ELOG_TASK_START (0x100) is recorded only while category bit
    // 8 is set.
    if (!(elog_current_category & code))
        return;
    auto lk = brdlib_int_lock();
    elog_record* buf = elog_buffer_ptr;
    uint32_t idx = elog_buffer_index;
    // In stop mode a full buffer drops the event. In mode 0 the index wraps.
    if (!buf || (elog_buffer_mode != 0 && idx >= elog_buffer_size)) {
        brdlib_int_unlock(lk);
        return;
    }
    // An index left at the end by stop mode restarts at 0 once the mode is back to 0.
    if (idx >= elog_buffer_size)
        idx = 0;
    // With 128 records, mode 0 moves index 127 to 0. Other modes move it to 128, and later events
    // are dropped.
    uint32_t next = idx + 1;
    if (next >= elog_buffer_size && elog_buffer_mode == 0)
        next = 0;
    elog_buffer_index = next;
    volatile elog_record* r = &buf[idx];
    ts_timestamp ts;
    ts_timestamp_read_fast(&ts);
    uint32_t n = elog_event_count;
    // count is written first and closing_count last with the same value, so a copy taken while a
    // record is half written shows the two differing.
    r->count = n;
    r->ts_mat = ts.mat;
    r->ts_mit = ts.mit;
    r->code = code;
    r->value = value;
    r->object_id = object_id;
    r->closing_count = n;
    elog_event_count = n + 1;
    brdlib_int_unlock(lk);
}

void elog_service()
{
    volatile elog_info* in = elog_info_struct_ptr;
    if (!in)
        return;
    // Value 2 is the host's request and is acted on. Value 1 is written by the board in
    // publish_category and is not taken back here.
    if (in->change_flags & 2u) {
        elog_current_category = in->category;
        in->change_flags = 0;
    }
    if ((elog_current_category & 0x0FFFFF00u) || copy_flag) {
        kv_memcpyx(host_fill, elog_buffer_ptr, copy_bytes);
        copy_flag = 1;
    }
    if (elog_current_category == 0)
        copy_flag = 0;
    // Swap: the writer moves to the other board buffer and copies go to its host twin.
    // elog_buffer_index is left as it is.
    if (in->swap_request) {
        uint32_t k = 1 - (in->filling_index & 1);
        in->filling_index = k;
        elog_buffer_ptr = elog_board_buffer[k];
        in->swap_request = 0;
        host_fill = brd_ptr<void>(in->host_buf[k]);
    }
}

int elog_define_display(const char* name)
{
    volatile elog_info* in = elog_info_struct_ptr;
    if (!in)
        return -1;
    auto lk = brdlib_int_lock();
    uint32_t count = in->displays;
    uint32_t old = in->display_table;
    auto* fresh = static_cast<elog_display_entry*>(grow_table(old, count, sizeof(elog_display_entry)));
    if (!fresh) {
        brdlib_int_unlock(lk);
        return -1;
    }
    // The new table is published before the old one is freed, so the info block never points at
    // freed memory.
    in->display_table = brd_addr(fresh);
    if (old)
        free_global(brd_ptr<void>(old));
    // The entry is filled before the count is raised, so readers going by the count never see it
    // empty.
    put_name(fresh[count].name, name, ELOG_DISPLAY_NAME);
    in->displays = count + 1;
    brdlib_int_unlock(lk);
    return static_cast<int>(count);
}

int elog_set_display_label(uint32_t display, const char* name)
{
    volatile elog_info* in = elog_info_struct_ptr;
    // No lock here; the index is checked only against the current count.
    if (!in || display >= in->displays)
        return 2;
    auto* table = brd_ptr<elog_display_entry>(in->display_table);
    put_name(table[display].name, name, ELOG_DISPLAY_NAME);
    return 0;
}

int elog_describe_event(uint32_t event, uint32_t display, uint32_t style, uint32_t reserved,
                        uint32_t object_id, const char* label)
{
    volatile elog_info* in = elog_info_struct_ptr;
    if (!in || display >= in->displays)
        return 2;
    auto lk = brdlib_int_lock();
    uint32_t count = in->events;
    uint32_t old = in->event_table;
    auto* fresh = static_cast<elog_event_entry*>(grow_table(old, count, sizeof(elog_event_entry)));
    if (!fresh) {
        brdlib_int_unlock(lk);
        return 3;
    }
    in->event_table = brd_addr(fresh);
    if (old)
        free_global(brd_ptr<void>(old));
    // Only the low 8 bits of the event code are kept, so 0x415 is stored as 0x15. The label holds
    // up to 3 characters, and the rest stays zero.
    elog_event_entry ent{event & 0xFFu, display, style, reserved, object_id, {}};
    if (label)
        std::memcpy(ent.label, label, strnlen(label, ELOG_LABEL - 1));
    kv_memcpyx(&fresh[count], &ent, sizeof ent);
    in->events = count + 1;
    brdlib_int_unlock(lk);
    return 0;
}

namespace {
void publish_category()
{
    volatile elog_info* in = elog_info_struct_ptr;
    if (!in)
        return;
    in->category = elog_current_category;
    // Flag 1 tells the host that the board changed the category.
    in->change_flags = 1;
}
} // namespace

void elog_category_write(uint32_t mask)
{
    elog_current_category = mask;
    publish_category();
}

void elog_category_set(uint32_t bits)
{
    elog_current_category = elog_current_category | bits;
    publish_category();
}

void elog_category_reset(uint32_t bits)
{
    elog_current_category = elog_current_category & ~bits;
    publish_category();
}

uint32_t elog_buffer_mode_set(uint32_t mode)
{
    uint32_t old = elog_buffer_mode;
    // The new mode takes effect at the next event write. The index is not reset.
    elog_buffer_mode = mode;
    return old;
}
