// Host-side reading of the module registry: the chain of module records
// that the configuration section anchors, and the record tree.
// Host tool and tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rt/kvvcm.h"
#include "tools/hostctl/decode/hc_mem.h"

struct hc_record {
    uint32_t offset = 0;        // from the configuration section base
    vcm_module_entry e{};       // copy as read
    std::string name;
    int depth = 0;              // in the tree
    bool in_tree = false;       // reached from the top level
    bool block_ok = false;      // attached block lies inside global memory
};

struct hc_registry {
    uint32_t valid_word = 0;
    uint32_t version_high = 0;
    uint32_t num_modules = 0;
    uint32_t change_counter = 0;
    bool has_counter = false;
    std::vector<hc_record> chain;   // registration order
    std::vector<size_t> tree;       // indices into chain, depth first
    std::string error;              // what was wrong when the result is not HC_OK
};

// Reads the registry. HC_NOT_SET_UP without the valid word; HC_BAD_LINK when
// a link leaves global memory, is unaligned, loops or the chain is longer
// than the record count allows (what was read before stays in *out).
int hc_registry_read(hc_registry* out);

// First record with the id in chain order, or none.
const hc_record* hc_registry_find(const hc_registry& r, uint32_t id);

// Board address of a record's attached block when it lies inside global
// memory with at least min_size bytes; 0 otherwise.
board_addr_t hc_record_block(const hc_record& rec, uint32_t min_size);

// Version text as the board prints it: 2.7, 1.5.1, 1.3b2p4.
std::string hc_version_text(const vcm_module_entry& e);
