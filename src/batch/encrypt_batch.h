#pragma once
// The encryption batch: every queued file into a new private temporary file and every
// queued text into its ciphertext text, one by one, with the engine's cipher and one key.
#include <atomic>

#include "batch/batch_queues.h"
#include "batch/batch_workers.h"
#include "platform/config/settings.h"
#include "platform/os/window.h"
#include "platform/text/secret_string.h"
#include "symm/symm_cipher.h"

namespace quor::batch {

// Everything the worker uses, handed to it when its thread is made. The cipher, the queues
// and the running flag are the engine's, which joins its workers before they go.
struct EncryptBatch {
  const symm::CSymmCipher* cipher = nullptr;
  platform::SecretString key;
  CBatchQueues* queues = nullptr;  // where results are written, under its lock
  CBatchQueues::Snapshot items;
  platform::WindowHandle window = platform::kNoWindow;
  std::atomic<bool>* running = nullptr;  // one encryption batch at a time per engine
  // The settings as they were when the batch started, read by the worker throughout.
  std::shared_ptr<const platform::Settings> settings;
  // How the worker opens the queued files; the outputs it makes are granted to it.
  std::shared_ptr<platform::FileScope> files = platform::FullPathScope();
};

// Starts EncryptBatchWorker, which posts WORKER_ENC_STARTED first. False, posting nothing,
// for a key text over 256 bytes, while another encryption batch of the engine runs (two would
// write the same results), or when no thread could be made.
bool StartEncryptBatch(BatchWorkers& workers, EncryptBatch batch);

// The thread routine. Its last act is WORKER_ENC_ENDED: 0 after success, 1 after any
// failure, which leaves the items before the failing one with their new results.
void EncryptBatchWorker(EncryptBatch& batch);

}  // namespace quor::batch
