// Services, interrupt binding and dispatch.
//
// Each service has a descriptor and a contiguous run of mapping entries
// (entry index = first_entry + subentry), so a handler reaches its entry
// with one addition. Growing a service moves the entries of every later
// service; that only happens at start-up, before any service is enabled.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "rt/vuz_internal.h"
#include "rt/kvmem.h"
#include "iobus/kvlnk.h"
#include "drivers/kvser.h"

vuz_handler_descriptor *vuz_handler_descriptor_table = nullptr;
int32_t vuz_num_services = 0;
vuz_task_mapping *vuz_task_mapping_table = nullptr;
int32_t vuz_num_mapping_entries = 0;
vuz_interrupt_descriptor *vuz_interrupt_descriptor_table = nullptr;
int32_t vuz_num_int_vectors = 0;
int32_t vuz_new_service = 0;

// Fresh descriptors own no entries and start at the current end of the mapping table.
// min_sample_time starts at DBL_MAX, so the first bind with any smaller sample time always lowers
// it, and -1 marks the service as having no vector.
static void vuz_descriptor_defaults(vuz_handler_descriptor *d) {
  d->initialized = 0;
  d->vector = -1;
  d->enable_fcn = vuz_service_enable_fcn;
  d->disable_fcn = vuz_service_disable_fcn;
  d->init_fcn = nullptr;
  d->idle_handler = reinterpret_cast<vuz_handler_t>(vuz_dummy_void_fcn);
  d->modes = 0;
  d->first_entry = vuz_num_mapping_entries;
  d->num_entries = 0;
  d->min_sample_time = DBL_MAX;
  d->enabled_count = 0;
  d->parent_entry = 0;
  d->period = 0.0;
}

// Grows the descriptor table up to the given service number and stores the handlers. When a vector
// is given, it also points that vector's interrupt descriptor at the service's first entry.
// Returns 1 on success and 0 on a negative number or a failed allocation.
int32_t vuz_define_service(int32_t service, int32_t vector, vuz_handler_t idle_handler, vuz_entry_fcn_t enable_fcn,
                           vuz_entry_fcn_t disable_fcn, vuz_init_fcn_t init_fcn) {
  if (service < 0) return 0;
  if (service >= vuz_num_services) {
    auto *t = static_cast<vuz_handler_descriptor *>(
        brdlib_realloc(vuz_handler_descriptor_table, sizeof(vuz_handler_descriptor) * (size_t(service) + 1)));
    if (!t) return 0;
    vuz_handler_descriptor_table = t;
    // Every service number skipped over gets default values, so the table has no gaps. For
    // example, defining service 5 when 2 exist initialises services 2 to 5.
    for (int32_t s = vuz_num_services; s <= service; ++s) vuz_descriptor_defaults(&t[s]);
    vuz_num_services = service + 1;
    // Keeps the counter handed out by vuz_get_new_service above every defined number, so a later
    // request cannot return a number already in use.
    if (vuz_new_service < vuz_num_services) vuz_new_service = vuz_num_services;
  }
  vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  // Recomputed from the previous service, so this service's run starts where the previous run ends
  // even if entries were added after its defaults were set. Service 0 always starts at 0.
  d->first_entry = service == 0 ? 0 : d[-1].first_entry + d[-1].num_entries;
  // A service that already owns entries keeps its modes, minimum sample time and counters; only a
  // service without entries is reset.
  if (d->num_entries == 0) {
    int32_t first = d->first_entry;
    vuz_descriptor_defaults(d);
    d->first_entry = first;
  }
  d->vector = vector;
  d->idle_handler = idle_handler ? idle_handler : reinterpret_cast<vuz_handler_t>(vuz_dummy_void_fcn);
  d->enable_fcn = enable_fcn;
  d->disable_fcn = disable_fcn;
  d->init_fcn = init_fcn;

  if (vector != -1) {
    if (vector < 0) return 0;
    if (vector >= vuz_num_int_vectors) {
      auto *t = static_cast<vuz_interrupt_descriptor *>(brdlib_realloc(
          vuz_interrupt_descriptor_table, sizeof(vuz_interrupt_descriptor) * (size_t(vector) + 1)));
      if (!t) return 0;
      // A service of -1 marks a vector that no service uses; this is the value that
      // vuz_expand_mapping_table checks before it updates a vector's first entry.
      for (int32_t v = vuz_num_int_vectors; v <= vector; ++v) t[v] = {0, -1};
      vuz_interrupt_descriptor_table = t;
      vuz_num_int_vectors = vector + 1;
    }
    // The interrupt descriptor copies first_entry, so every later growth of an earlier service
    // must update this copy as well.
    vuz_interrupt_descriptor_table[vector] = {d->first_entry, service};
  }
  return 1;
}

// For the link service only the low seven bits select the entry. For example, 0x85 becomes 5.
// Other services pass the value through unchanged.
int32_t *vuz_strip_subentry(int32_t service, int32_t *subentry) {
  if (service == VUZ_SVC_LNK) *subentry &= 0x7F;
  return subentry;
}

static void vuz_entry_defaults(vuz_task_mapping *e) {
  e->task = vuz_dummy_task;
  e->mode = 0;
  e->user_handler = nullptr;
  e->ipi_target = 0;
  e->status = 0;
  e->hook_service = 0;
  e->downsampling = 1;
  e->step_counter = 1;
  e->service = 0;
}

// Requires a service below vuz_num_services. It makes the service own entries up to subentry by
// inserting default entries at the end of its run and shifting every later run. For example, with
// 2 entries and subentry 4, grow is 3 and the following entries move up by 3.
int32_t vuz_expand_mapping_table(int32_t service, int32_t subentry) {
  vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  if (subentry < d->num_entries) return 1;
  // In 64 bits: the largest subentry must not wrap the count.
  int64_t grow64 = int64_t(subentry) + 1 - d->num_entries;
  // Refuses growth that would push the total entry count past INT32_MAX, so indexes stay valid
  // int32_t values.
  if (grow64 <= 0 || int64_t(vuz_num_mapping_entries) + grow64 > INT32_MAX) return 0;
  int32_t grow = int32_t(grow64);
  int32_t total = vuz_num_mapping_entries + grow;
  auto *t = static_cast<vuz_task_mapping *>(
      brdlib_realloc(vuz_task_mapping_table, sizeof(vuz_task_mapping) * size_t(total)));
  if (!t) return 0;
  vuz_task_mapping_table = t;
  int32_t end = d->first_entry + d->num_entries;  // first entry of the later services
  // Shifts the entries of all later services behind the inserted gap. The realloc above has
  // already made room for grow more entries.
  std::memmove(&t[end + grow], &t[end], sizeof(vuz_task_mapping) * size_t(vuz_num_mapping_entries - end));
  for (int32_t i = end; i < end + grow; ++i) vuz_entry_defaults(&t[i]);
  vuz_num_mapping_entries = total;
  d->num_entries += grow;

  // Later services' runs moved by grow, so their first_entry values and their vectors' cached
  // first_entry values are moved by the same amount. A vector is updated only if it still belongs
  // to that service.
  for (int32_t s = service + 1; s < vuz_num_services; ++s) {
    vuz_handler_descriptor *ds = &vuz_handler_descriptor_table[s];
    ds->first_entry += grow;
    if (ds->vector >= 0 && ds->vector < vuz_num_int_vectors &&
        vuz_interrupt_descriptor_table[ds->vector].service == s)
      vuz_interrupt_descriptor_table[ds->vector].first_entry = ds->first_entry;
  }
  // Sub-services remember the mapping index of the entry they hang from.
  for (int32_t i = end + grow; i < total; ++i) {
    int32_t h = t[i].hook_service;
    // Only entries that sit behind the gap moved, so only the sub-services hooked from those
    // entries have their parent index shifted. A hook_service of 0 means the entry has no
    // sub-service.
    if (h > 0 && h < vuz_num_services) vuz_handler_descriptor_table[h].parent_entry += grow;
  }
  return 1;
}

// Rounds half up. For 2.5, floor is 2 and the fraction 0.5 is not below 0.5, so the result is 3.
// For -2.5 the result is -2.
int32_t vuz_round_double(double value) {
  double f = std::floor(value);
  return static_cast<int32_t>(value - f < 0.5 ? f : f + 1.0);
}

// Ratio of a task's sample time to the service's shortest one. For example, 0.003 / 0.001 gives 3,
// so the task is due on every third tick. A ratio at or above 2147483647, infinity or NaN fails
// the test and yields INT32_MAX.
static int32_t vuz_rate_divider_of(double sample_time, double minimum) {
  double q = sample_time / minimum;
  if (!(q < 2147483647.0)) return INT32_MAX;
  return vuz_round_double(q);
}

// Binds a task and its options to one entry, creating the service and its entries when needed. It
// then maintains the rate dividers, runs the service's init function and installs the handler that
// matches the combined modes.
int32_t vuz_bind_interrupt(int32_t service, int32_t subentry, vuz_task_control_block *task, double sample_time,
                           int32_t mode, int32_t ipi_target, vuz_user_handler_t user_handler) {
  vuz_strip_subentry(service, &subentry);
  if (service < 0 || subentry < 0) return VUZ_BIND_ERR_SERVICE;
  if (service >= vuz_num_services &&
      !vuz_define_service(service, -1, nullptr, vuz_service_enable_fcn, vuz_service_disable_fcn, nullptr))
    return VUZ_BIND_ERR_SERVICE;
  if (!vuz_expand_mapping_table(service, subentry)) return VUZ_BIND_ERR_MEMORY;

  vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  int32_t ei = d->first_entry + subentry;
  vuz_task_mapping *e = &vuz_task_mapping_table[ei];
  // The service's modes are the OR of the modes of every entry bound so far; they are never
  // cleared here.
  d->modes |= mode;
  if (task) {
    // The sample time is stored before the divider update below, so a new minimum also gives this
    // task its own divider of 1.
    task->sample_time = sample_time;
    e->task = task;
  }
  e->mode = mode;
  e->ipi_target = ipi_target;
  e->status = VUZ_ST_BOUND;
  e->service = service;
  if (user_handler) e->user_handler = user_handler;
  // A newly bound entry starts in mode 1, which sets the RT bit and clears the IDLE bit.
  vuz_define_subint_mode(service, subentry, 1);

  // A new shortest sample time becomes the base of every divider, so all bound entries that have a
  // real task are recomputed. A sample time of 0 or less still becomes the minimum, but then no
  // divider is computed.
  if (sample_time < d->min_sample_time) {
    d->min_sample_time = sample_time;
    if (sample_time > 0.0) {
      for (int32_t i = 0; i < d->num_entries; ++i) {
        vuz_task_mapping *x = &vuz_task_mapping_table[d->first_entry + i];
        if ((x->status & VUZ_ST_BOUND) && x->task && x->task != vuz_dummy_task)
          x->task->rate_divider = vuz_rate_divider_of(x->task->sample_time, sample_time);
      }
    }
  } else if (task && d->min_sample_time > 0.0) {
    // With an unchanged base, only this task needs its divider.
    task->rate_divider = vuz_rate_divider_of(sample_time, d->min_sample_time);
  }

  // A nonzero result from the init function ends the bind before the handler is installed and
  // before the service is marked initialized.
  if (d->init_fcn && d->init_fcn(service, subentry, sample_time) != 0) return VUZ_BIND_ERR_INIT;
  vuz_install_proper_int_handler(service, d->modes);
  d->initialized = 1;
  return VUZ_OK;
}

// Turns a link base address into an entry number. Below 0x8000000, each 8 bytes is one entry, so
// base 0x40 with n 0 gives 8. The middle range counts in steps of 1048576, and above 0x11000000 it
// counts in 8-byte steps again. Other services return n unchanged.
int32_t vuz_get_subentry(int32_t service, uint32_t base, int32_t n) {
  if (service != VUZ_SVC_LNK) return n;
  if (base < 0x8000000u) return int32_t(base / 8) + n;
  if (base < 0x11000000u) return int32_t((base - 0x8000000u) / 1048576u) + n;
  return int32_t((base - 0x11000000u) / 8) + n;
}

// Hands out service numbers from the counter that vuz_define_service keeps above every defined
// service.
int32_t vuz_get_new_service(void) { return vuz_new_service++; }

// --- Entry look-up with checks --------------------------------------------

// The bound entry (service, subentry) or its sub-service entry; none when
// something on the way does not exist or is not bound.
static vuz_task_mapping *vuz_checked_entry(int32_t service, int32_t subentry, int32_t sub_subentry,
                                           int32_t *index = nullptr) {
  vuz_strip_subentry(service, &subentry);
  if (service < 0 || service >= vuz_num_services) return nullptr;
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  // A subentry of -1 passed for a sub_subentry means no sub-service lookup. A hook_service of 0 or
  // less is treated as no sub-service.
  if (subentry < 0 || subentry >= d->num_entries) return nullptr;
  int32_t ei = d->first_entry + subentry;
  vuz_task_mapping *e = &vuz_task_mapping_table[ei];
  if (!(e->status & VUZ_ST_BOUND)) return nullptr;
  if (sub_subentry != -1) {
    int32_t h = e->hook_service;
    if (h <= 0 || h >= vuz_num_services) return nullptr;
    const vuz_handler_descriptor *dh = &vuz_handler_descriptor_table[h];
    if (sub_subentry < 0 || sub_subentry >= dh->num_entries) return nullptr;
    ei = dh->first_entry + sub_subentry;
    e = &vuz_task_mapping_table[ei];
    if (!(e->status & VUZ_ST_BOUND)) return nullptr;
  }
  if (index) *index = ei;
  return e;
}

// Flag bit 0 controls the RT status bit and flag bit 1 controls the IDLE status bit. Each bit is
// set or cleared, so flags 2 turns RT off and IDLE on.
static void vuz_set_mode_bits(vuz_task_mapping *e, int32_t flags) {
  e->status = (flags & 1) ? (e->status | VUZ_ST_RT) : (e->status & ~VUZ_ST_RT);
  e->status = (flags & 2) ? (e->status | VUZ_ST_IDLE) : (e->status & ~VUZ_ST_IDLE);
}

int32_t vuz_define_subint_mode(int32_t service, int32_t subentry, int32_t flags) {
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, -1);
  if (!e) return VUZ_ERR_NO_ENTRY;
  vuz_set_mode_bits(e, flags);
  return VUZ_OK;
}

int32_t vuz_define_subint_mode_si(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t flags) {
  vuz_task_mapping *parent = vuz_checked_entry(service, subentry, -1);
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, sub_subentry);
  if (!parent || !e) return VUZ_ERR_NO_ENTRY;
  vuz_set_mode_bits(e, flags);
  // With a sub_subentry of -1, both lookups return the same entry, so there is no parent to
  // recompute.
  if (e == parent) return VUZ_OK;
  // The parent is active in a mode while any bound entry of its sub-service is.
  const vuz_handler_descriptor *dh = &vuz_handler_descriptor_table[parent->hook_service];
  // Each parent bit is rebuilt from scratch: it is set if any bound entry of the sub-service has
  // it, and cleared otherwise.
  for (int32_t bit : {VUZ_ST_RT, VUZ_ST_IDLE}) {
    bool any = false;
    for (int32_t i = 0; i < dh->num_entries; ++i) {
      const vuz_task_mapping *x = &vuz_task_mapping_table[dh->first_entry + i];
      if ((x->status & VUZ_ST_BOUND) && (x->status & bit)) any = true;
    }
    parent->status = any ? (parent->status | bit) : (parent->status & ~bit);
  }
  return VUZ_OK;
}

int32_t vuz_set_task_type(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t time_type,
                          vuz_task_control_block *reference_task, double time_offset, int32_t downsampling) {
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, sub_subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  int32_t owner = e->service;
  // The comma expression strips the link bits before the subentry is used, so the init function
  // receives the same number that indexes the entry.
  int32_t sub = sub_subentry == -1 ? (vuz_strip_subentry(service, &subentry), subentry) : sub_subentry;
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[owner];
  vuz_task_control_block *t = e->task;
  // A downsampling below 1 has no period to program.
  if ((e->status & VUZ_ST_HW_INIT) && d->init_fcn && t && downsampling > 0)
    (void)d->init_fcn(owner, sub, t->sample_time / downsampling);
  if (t && t != vuz_dummy_task) {
    t->time_type = time_type;
    t->reference_task = vuz_tcb_addr(reference_task);
    t->time_offset = time_offset;
  }
  e->downsampling = downsampling;
  // The counter restarts at 1, so the first trigger after this call runs the task; after that it
  // runs every downsampling-th trigger.
  e->step_counter = 1;
  return VUZ_OK;
}

int32_t vuz_task_scheduling_policy_set(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t policy) {
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, sub_subentry);
  if (!e || !e->task) return VUZ_ERR_NO_ENTRY;
  e->task->scheduling_policy = policy;
  return VUZ_OK;
}

int32_t vuz_task_scheduling_policy_get(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t *result) {
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, sub_subentry);
  if (!e || !e->task) return VUZ_ERR_NO_ENTRY;
  if (result) *result = e->task->scheduling_policy;
  return VUZ_OK;
}

int32_t vuz_step_counter_set(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t value) {
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, sub_subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  e->step_counter = value;
  return VUZ_OK;
}

int32_t vuz_step_counter_get(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t *result) {
  vuz_task_mapping *e = vuz_checked_entry(service, subentry, sub_subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  if (result) *result = e->step_counter;
  return VUZ_OK;
}

// Entry index without checks: the entry itself or its sub-service entry.
static int32_t vuz_entry_index(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t *owner) {
  vuz_strip_subentry(service, &subentry);
  int32_t ei = vuz_handler_descriptor_table[service].first_entry + subentry;
  *owner = service;
  if (sub_subentry != -1) {
    int32_t h = vuz_task_mapping_table[ei].hook_service;
    ei = vuz_handler_descriptor_table[h].first_entry + sub_subentry;
    *owner = h;
  }
  return ei;
}

// The enable and disable functions return nothing; these report success.
int32_t vuz_subint_enable(int32_t service, int32_t subentry, int32_t sub_subentry) {
  int32_t owner;
  int32_t ei = vuz_entry_index(service, subentry, sub_subentry, &owner);
  // The owner's enable function gets the absolute mapping index, not the subentry.
  vuz_handler_descriptor_table[owner].enable_fcn(ei, owner);
  return VUZ_OK;
}

int32_t vuz_subint_disable(int32_t service, int32_t subentry, int32_t sub_subentry) {
  int32_t owner;
  int32_t ei = vuz_entry_index(service, subentry, sub_subentry, &owner);
  vuz_handler_descriptor_table[owner].disable_fcn(ei, owner);
  return VUZ_OK;
}

// Existence only: clearing status bits of an entry that exists but was not
// bound is harmless.
static vuz_task_mapping *vuz_existing_entry(int32_t service, int32_t subentry, int32_t sub_subentry) {
  vuz_strip_subentry(service, &subentry);
  if (service < 0 || service >= vuz_num_services) return nullptr;
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  if (subentry < 0 || subentry >= d->num_entries) return nullptr;
  vuz_task_mapping *e = &vuz_task_mapping_table[d->first_entry + subentry];
  if (sub_subentry == -1) return e;
  int32_t h = e->hook_service;
  if (h <= 0 || h >= vuz_num_services) return nullptr;
  const vuz_handler_descriptor *dh = &vuz_handler_descriptor_table[h];
  if (sub_subentry < 0 || sub_subentry >= dh->num_entries) return nullptr;
  return &vuz_task_mapping_table[dh->first_entry + sub_subentry];
}

// Clears any status bits the caller names, including BOUND; a cleared BOUND bit makes the checked
// look-ups treat the entry as missing.
int32_t vuz_int_status_bit_clear(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t bits) {
  vuz_task_mapping *e = vuz_existing_entry(service, subentry, sub_subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  e->status &= ~bits;
  return VUZ_OK;
}

// Sets the bits, as its name says.
int32_t vuz_int_status_bit_set(int32_t service, int32_t subentry, int32_t sub_subentry, int32_t bits) {
  vuz_task_mapping *e = vuz_existing_entry(service, subentry, sub_subentry);
  if (!e) return VUZ_ERR_NO_ENTRY;
  e->status |= bits;
  return VUZ_OK;
}

// --- Queries ---------------------------------------------------------------

vuz_task_control_block *vuz_get_task_pointer(int32_t service, int32_t subentry, int32_t sub_subentry) {
  int32_t owner;
  return vuz_task_mapping_table[vuz_entry_index(service, subentry, sub_subentry, &owner)].task;
}

double vuz_get_turnaround_time(int32_t service, int32_t subentry) {
  // Uses the entry's task pointer directly, so the entry must hold a task.
  return vuz_get_task_pointer(service, subentry, -1)->turnaround_time;
}

int32_t vuz_get_mapping_pos(int32_t service, int32_t subentry) {
  if (service < 0 || service >= vuz_num_services) return -1;
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  if (subentry < 0 || subentry >= d->num_entries) return -1;
  return d->first_entry + subentry;
}

vuz_task_mapping *vuz_get_mapping_table_entry(int32_t service, int32_t subentry) {
  int32_t p = vuz_get_mapping_pos(service, subentry);
  return p < 0 ? nullptr : &vuz_task_mapping_table[p];
}

vuz_task_mapping *vuz_get_mapping_table_entry_si(int32_t service, int32_t subentry, int32_t sub_subentry) {
  return vuz_existing_entry(service, subentry, sub_subentry);
}

int32_t vuz_get_hook_service(int32_t service, int32_t subentry) {
  return vuz_task_mapping_table[vuz_handler_descriptor_table[service].first_entry + subentry].hook_service;
}

// --- Dispatch --------------------------------------------------------------

void vuz_forward_entry(const vuz_task_mapping *e) {
  // Mode bit 0 is the local task flag that vuz_trigger_interrupt tests. Bits 1 to 4 each forward
  // an interrupt to target k = 0 to 3. For example, mode 0x6 forwards to targets 0 and 1.
  for (int32_t k = 0; k < 4; ++k)
    if (e->mode & (2 << k)) kv3720_ipi_interrupt(k, e->ipi_target);
}

void vuz_dispatch_int(int32_t service, int32_t subentry) {
  vuz_forward_entry(&vuz_task_mapping_table[vuz_handler_descriptor_table[service].first_entry + subentry]);
}

vuz_task_control_block *vuz_dispatch_int_and_register_task(int32_t service, int32_t subentry) {
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  vuz_task_mapping *e = &vuz_task_mapping_table[d->first_entry + subentry];
  // A modes value of exactly 1 means no bound entry of the service requested forwarding, so the
  // per-entry check is skipped.
  if (d->modes != 1) vuz_forward_entry(e);
  if (!e->task) return nullptr;
  return vuz_register_task(e->task);
}

// Runs with interrupts locked. A disabled entry does nothing. Otherwise the entry is forwarded
// first, then either the user handler or the downsampled scheduler call runs, never both.
void vuz_trigger_interrupt(int32_t service, int32_t subentry) {
  uint32_t lock = brdlib_int_lock();
  int32_t ei = vuz_handler_descriptor_table[service].first_entry + subentry;
  vuz_task_mapping *e = &vuz_task_mapping_table[ei];
  if (e->status & VUZ_ST_ENABLED) {
    vuz_forward_entry(e);
    if (e->user_handler) {
      e->user_handler(ei);
    } else if ((e->mode & 1) && --e->step_counter <= 0) {
      e->step_counter = e->downsampling;
      vuz_scheduler(e->task);
    }
  }
  brdlib_int_unlock(lock);
}

// --- Handler installation --------------------------------------------------

vuz_handler_t vuz_install_service_vector(int32_t service, vuz_handler_t handler) {
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  if (d->vector == -1) return nullptr;
  if (service == VUZ_SVC_LNK) {
    vuz_handler_t prev = kv3720_get_interrupt_vector(3);
    // The link service uses vectors 3 through 10, which all get the same handler. The previous
    // handler of vector 3 is reported as the replaced one.
    for (int32_t v = 3; v <= 10; ++v) kv3720_set_interrupt_vector(v, handler, 1);
    return prev;
  }
  if (service == VUZ_SVC_UART) {
    // The UART service's handlers are callbacks of the serial layer.
    using generic = void (*)(void);
    // The casts pass through a generic function-pointer type, so the handler is handed to the
    // serial layer unchanged. The serial layer's result is converted back in the same way.
    kvser_callback_t cb = reinterpret_cast<kvser_callback_t>(reinterpret_cast<generic>(handler));
    return reinterpret_cast<vuz_handler_t>(
        reinterpret_cast<generic>(kvser_subint_handler_inst(kvser_lookup_table[64], cb)));
  }
  return kv3720_set_interrupt_vector(d->vector, handler, 1);
}

vuz_handler_t vuz_get_service_vector(int32_t service) {
  const vuz_handler_descriptor *d = &vuz_handler_descriptor_table[service];
  if (d->vector == -1) return nullptr;
  return kv3720_get_interrupt_vector(d->vector);
}

// These four functions only toggle the ENABLED bit that vuz_trigger_interrupt tests. The service
// number argument is not used.
void vuz_service_enable_fcn(int32_t entry, int32_t) { vuz_task_mapping_table[entry].status |= VUZ_ST_ENABLED; }
void vuz_service_disable_fcn(int32_t entry, int32_t) { vuz_task_mapping_table[entry].status &= ~VUZ_ST_ENABLED; }
void vuz_softint_enable_fcn(int32_t entry, int32_t) { vuz_task_mapping_table[entry].status |= VUZ_ST_ENABLED; }
void vuz_softint_disable_fcn(int32_t entry, int32_t) { vuz_task_mapping_table[entry].status &= ~VUZ_ST_ENABLED; }
