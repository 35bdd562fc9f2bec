#pragma once
// The signing batch: one signature with a user-list entry's key over every queued file,
// then every queued text, in queue order, and a time-stamp request for the same hash.
#include <memory>

#include "batch/batch_queues.h"
#include "batch/batch_workers.h"
#include "cert/user_cert.h"
#include "platform/config/settings.h"
#include "platform/os/window.h"

namespace quor::batch {

// Everything the worker uses, handed to it when its thread is made: two batches never
// share one. The entry is held, so a rebuild of the user list cannot take it away.
struct SignBatch {
  std::shared_ptr<cert::CUserCert> entry;
  CBatchQueues::Snapshot items;
  platform::WindowHandle window = platform::kNoWindow;
  // The settings as they were when the batch started, read by the worker throughout.
  std::shared_ptr<const platform::Settings> settings;
  // How the worker opens the queued files.
  std::shared_ptr<platform::FileScope> files = platform::FullPathScope();
};

// Starts SignBatchWorker on a thread of `workers`, which posts WORKER_SIGN_STARTED first.
// False, posting nothing, when the entry already runs a signing batch (two would write the same
// results) or no thread could be made.
bool StartSignBatch(BatchWorkers& workers, SignBatch batch);

// The thread routine. Its last act is WORKER_SIGN_ENDED: 0 after success, with the
// signature and the request in the entry; 1 after any failure.
void SignBatchWorker(SignBatch& batch);

}  // namespace quor::batch
