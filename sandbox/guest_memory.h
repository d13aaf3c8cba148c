// sandbox/guest_memory.h: what a guest may hold beside its shared memory (guest_memory.cpp).
#pragma once

#include <wasmtime.h>

namespace mallowbox {

// Has every memory that `config`'s engine makes for a guest (the memories a
// module defines, in any store, and each store's GC heap) made and grown from
// the guest's one budget; a grow the budget can't cover is refused. For
// make_engine.
void budget_guest_memories(wasm_config_t* config);

// Bounds what the guest's instance in `store` may make and grow: its tables,
// memories and instances counted, no table beyond its limit of elements and no
// memory or GC heap beyond the budget.
void limit_store(wasmtime_store_t* store);

// Takes a store's tables, at their limit, from the guest's budget before the
// store is made; false, with nothing taken, when the budget can't cover them.
// release_store_tables gives them back once the store is deleted. Any thread.
bool reserve_store_tables();
void release_store_tables();

}  // namespace mallowbox
