#pragma once

// Sends this process's stderr to a file for a while, to read what the program
// wrote there (POSIX only).

#ifndef _WIN32
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstdio>

#include "support/temp_dir.h"

namespace zelt::test {

class StderrCapture {
 public:
  explicit StderrCapture(const QString& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    out_ = std::fopen(QFile::encodeName(file).constData(), "w");
    if (out_) dup2(fileno(out_), 2);
  }
  ~StderrCapture() { finish(); }
  bool capturing() const { return out_ != nullptr; }

  // Puts stderr back and returns what was written meanwhile.
  QString finish() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    if (out_) {
      std::fclose(out_);
      out_ = nullptr;
    }
    return QString::fromUtf8(TempDir::read(file_));
  }

 private:
  QString file_;
  int saved_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace zelt::test
#endif
