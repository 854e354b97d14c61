// Services of neighbouring subsystems that the start-up, the board
// initialisation, the exit loop and the teardown call: host communication,
// the LNK bus and links, the serial layer and the ring buffers. Each
// subsystem fills its entries when it is linked in; an empty entry is
// skipped (the step it stands for has nothing to do on this build).
#pragma once
#include <cstdint>

struct kv3720_nb_services_t {
  // board initialisation (kv3720_init), background
  void (*hsvc_init_hostsvc)(void);
  void (*lnkint_vcm_register)(void);
  void (*kvmcom_vcm_register)(void);
  void (*kvser_vcm_register)(void);
  void (*lnk_build_basetbl)(void);
  void (*kv580_check_kv37x0_fw_revision)(void);
  int (*kv3720_lw_init)(void);            // non-zero: links initialised
  void (*kv3720_lw_scanner_init)(uint32_t id);
  int (*kvmcr_init)(void);                // 0: ring buffers initialised
  // exit loop, interrupts disabled
  void (*master_cmd_server)(void);
  void (*host_service_background)(void);  // sets the background flag, runs the interpreter and trigger dispatch
  void (*lw_background_scan)(void);
  volatile uint32_t* lw_exit_mode;        // the link scanner's exit-mode word (none: no scanner)
  // teardown, interrupts disabled
  void (*lnk_slot_quiet)(void);           // quiets the LNK-bus boards this core owns
  void (*lnk_core_cleanup)(void);         // LNK interrupt and bus cleanup of this core
  void (*vlw_cleanup)(void);              // virtual links
};
extern kv3720_nb_services_t kv3720_nb;
