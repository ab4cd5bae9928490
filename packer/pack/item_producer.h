// What the packing driver (pack.h) takes its items' data from, one item at
// a time in the order of the run's items: a tosk child per item writing the
// work file, or the in-process workers (-j). The driver writes each item's
// data into the volumes through the one placement rule (pack_item.h), so
// either producer gives the same volumes.
#pragma once

#include <functional>

#include "pack/pack_item.h"
#include "pack/pack_plan.h"

// Whether the volumes of a plan may be written.
using PlanCheck = std::function<bool(const PackPlan& plan)>;

// One item's data, ready to be written: from memory at data, else from the
// open file work_handle (set/volume.h), length bytes either way; every byte
// passes through seen on its way into the volume.
struct ProducedItem {
  ItemPlan plan;
  long long length = 0;
  const unsigned char* data = nullptr;
  CopyWatcher seen;
};

class ItemProducer {
 public:
  virtual ~ItemProducer() = default;
  // Reads and checks the run's items and opens the first volume; with a
  // check, first turns every item into its data and asks check about the
  // plan of that data: false (nothing written) when it refuses.
  virtual bool Start(const PlanCheck* check) = 0;
  // The next item's data, or false past the last item. A failure ends the
  // run with its message.
  virtual bool Next(ProducedItem& item) = 0;
  // The item's entries are written.
  virtual void Stored(ProducedItem& item) = 0;
  // The last volume is closed.
  virtual void Finish() = 0;
};
