#include "batch/sign_batch.h"

#include <vector>

#include "batch/batch_progress.h"
#include "cert/key_use_question.h"
#include "cert/sign_verify.h"
#include "core/worker_notify.h"
#include "platform/files/piece_reader.h"
#include "platform/ui/page_context.h"
#include "tsa/ts_client.h"

namespace quor::batch {

namespace crypto = platform::crypto;

namespace {

constexpr std::uint64_t kUnit = 1024;

bool HashQueues(crypto::HashObject& hash, const CBatchQueues::Snapshot& items, const platform::FileScope& files,
                BatchProgress& progress) {
  for (const auto& file : items.files) {
    // The signature must be over the file AddFile saw: one that changed size since, or
    // while it is read, fails the batch instead of signing whatever happened to be read.
    platform::PieceReader in(files, file->m_strInPath);
    if (!in.IsOpen() || static_cast<std::uint64_t>(in.Status().st_size) != file->m_dwInSize) return false;
    std::uint64_t read = 0;
    bool hashed = in.ForEachPiece([&](std::span<const std::uint8_t> piece) {
      read += piece.size();
      if (read > file->m_dwInSize || !hash.HashData(piece)) return false;
      progress.AddUnits(1);
      progress.Report();
      return true;
    });
    if (!hashed || read != file->m_dwInSize) return false;
  }
  for (const auto& text : items.strings) {
    const std::string& data = text->m_strInData;
    if (!data.empty() && !hash.HashData({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}))
      return false;
    progress.AddUnits(text->m_dwInLength / kUnit);
    progress.Report();
  }
  return true;
}

// The time-stamp request for the finished hash; empty text when its value cannot be read.
std::string RequestFor(crypto::HashObject& hash) {
  std::vector<std::uint8_t> value;
  if (!hash.GetHashValue(value) || value.size() != 20) return {};
  return tsa::TsRequestText(value);
}

// "12 files and 3 texts", "1 file", ...
std::string Counted(std::size_t files, std::size_t texts) {
  auto count = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (texts == 0) return count(files, "file", "files");
  if (files == 0) return count(texts, "text", "texts");
  return count(files, "file", "files") + " and " + count(texts, "text", "texts");
}

bool RunSignBatch(SignBatch& batch) {
  cert::CUserCert& entry = *batch.entry;
  // The whole batch is one question.
  if (!cert::KeyUseAllowed(entry, "sign " + Counted(batch.items.files.size(), batch.items.strings.size())))
    return false;
  BatchProgress progress(batch.window, batch.items);
  std::string signature = cert::SignHashed(
      entry, [&](crypto::HashObject& hash) { return HashQueues(hash, batch.items, *batch.files, progress); },
      [&](crypto::HashObject& hash) { entry.m_batch->SetTsReq(RequestFor(hash)); });
  if (signature.empty()) return false;
  entry.m_batch->SetTotalSign(std::move(signature));
  progress.Post(100);
  return true;
}

}  // namespace

bool StartSignBatch(BatchWorkers& workers, SignBatch batch) {
  if (!batch.entry || !batch.entry->m_batch->TryStart()) return false;
  auto entry = batch.entry;
  // The worker's prompts are those of the page that started it.
  if (!workers.Start([batch = std::move(batch), page = platform::CurrentPageContext()]() mutable {
        platform::PageContextScope pageScope(std::move(page));
        SignBatchWorker(batch);
      })) {
    entry->m_batch->Finish();
    return false;
  }
  return true;
}

void SignBatchWorker(SignBatch& batch) {
  RunBatchWorker(
      batch.window, core::WORKER_SIGN_STARTED, core::WORKER_SIGN_ENDED, batch.settings,
      [&] { return RunSignBatch(batch); },
      // Free for the next batch before the page hears of this one's end.
      [&] { batch.entry->m_batch->Finish(); });
}

}  // namespace quor::batch
