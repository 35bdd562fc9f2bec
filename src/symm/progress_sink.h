#pragma once
// What EncryptFile reports to while it works: the encryption batch counts pieces with it.
namespace quor::symm {

class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Called after each piece of ciphertext has been handed to the output file.
  virtual void PieceWritten() = 0;
};

}  // namespace quor::symm
