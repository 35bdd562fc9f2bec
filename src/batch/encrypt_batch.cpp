#include "batch/encrypt_batch.h"

#include <openssl/evp.h>

#include <filesystem>

#include "batch/batch_progress.h"
#include "core/worker_notify.h"
#include "platform/config/narrow_text.h"
#include "platform/files/temp_output.h"

namespace quor::batch {

namespace {

constexpr std::uint64_t kUnit = 1024;

// The output file is made before the cipher runs; one it never wrote to (its input did not
// open, say) is not left behind, while a part written before a failure is kept.
void RemoveIfEmpty(const std::string& narrowPath) {
  std::error_code ec;
  std::filesystem::path path = platform::NarrowPathToFs(narrowPath);
  if (std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
}

// The length of the ciphertext of `plainSize` bytes: a block cipher pads to the next whole
// block (a full block when the input ends on one), a stream cipher adds nothing.
std::uint64_t EncryptedSize(std::uint64_t plainSize, const symm::CSymmCipher& cipher) {
  const EVP_CIPHER* algorithm = cipher.CipherForAlgorithm();
  const int block = algorithm ? EVP_CIPHER_get_block_size(algorithm) : 1;
  if (block <= 1) return plainSize;
  const auto size = static_cast<std::uint64_t>(block);
  return plainSize - plainSize % size + size;
}

bool RunEncryptBatch(EncryptBatch& batch) {
  const std::string& key = batch.key.Reveal();
  BatchProgress progress(batch.window, batch.items);
  progress.Post(0);
  for (const auto& file : batch.items.files) {
    std::string outPath = platform::MakeTempOutputPath();
    ProgressSink sink(progress);
    if (outPath.empty()) return false;
    // The output is the batch's own new file in the private folder, not a name the caller gave.
    if (!batch.cipher->EncryptFile(key, file->m_strInPath, outPath, *batch.files, *platform::FullPathScope(), &sink)) {
      RemoveIfEmpty(outPath);
      return false;
    }
    // An input that changed size since AddFile, or while it was read, gives a ciphertext of
    // another length: the batch fails rather than hand back the encryption of a part.
    std::error_code ec;
    if (std::filesystem::file_size(platform::NarrowPathToFs(outPath), ec) !=
            EncryptedSize(file->m_dwInSize, *batch.cipher) ||
        ec) {
      std::filesystem::remove(platform::NarrowPathToFs(outPath), ec);
      return false;
    }
    {
      auto lock = batch.queues->LockResults();
      if (!file->SetOutput(outPath)) return false;
    }
    batch.files->Grant(platform::NarrowPathToFs(outPath));
    progress.Report();
  }
  for (const auto& text : batch.items.strings) {
    std::string encrypted = batch.cipher->EncryptData(key, text->m_strInData);
    if (encrypted.empty()) return false;
    {
      auto lock = batch.queues->LockResults();
      text->m_strEncData = std::move(encrypted);
    }
    progress.AddUnits(text->m_dwInLength / kUnit);
    progress.Report();
  }
  progress.Post(100);
  return true;
}

}  // namespace

bool StartEncryptBatch(BatchWorkers& workers, EncryptBatch batch) {
  if (batch.key.Reveal().size() > symm::CSymmCipher::kMaxArgLength) return false;
  if (!batch.running || batch.running->exchange(true)) return false;
  std::atomic<bool>* running = batch.running;
  if (!workers.Start([batch = std::move(batch)]() mutable { EncryptBatchWorker(batch); })) {
    *running = false;
    return false;
  }
  return true;
}

void EncryptBatchWorker(EncryptBatch& batch) {
  RunBatchWorker(
      batch.window, core::WORKER_ENC_STARTED, core::WORKER_ENC_ENDED, batch.settings,
      [&] { return RunEncryptBatch(batch); }, [&] { *batch.running = false; });
}

}  // namespace quor::batch
