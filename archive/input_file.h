// QNArchive::InputFile, shared by the sequential and the parallel Create.
#ifndef QUARNELITE_ARCHIVE_INPUT_FILE_H_
#define QUARNELITE_ARCHIVE_INPUT_FILE_H_

#include "quarnelite/archive.h"
#include "quarnelite/file.h"

// A disk file is opened once before its header is written, so that the
// header can carry its mode and exact time; with storeLinks it is opened as
// the link it may be, for the header and the engines alike. It stays open for
// the compressor and is closed once the data is read (Close then takes the
// file's length again if it changed meanwhile), before the final header.
class QNArchive::InputFile {
 public:
  InputFile(QNStorage& input, bool keepLinks)
      : file(dynamic_cast<QNFile*>(&input)), kept(file != nullptr ? file->keepLinks : 0),
        opened(false) {
    if (file == nullptr) return;
    file->keepLinks = keepLinks ? 1 : 0;
    opened = !file->IsOpen() && file->Open() >= 0;
  }
  ~InputFile() {
    Close();
    if (file != nullptr) file->keepLinks = kept;
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Closes the file if this object opened it.
  void Close() {
    if (opened && file->IsOpen()) file->Close();
    opened = false;
  }

 private:
  QNFile* file;
  int16_t kept;
  bool opened;
};

#endif  // QUARNELITE_ARCHIVE_INPUT_FILE_H_
