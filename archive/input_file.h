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
// Close also notes whether the file's length or time changed while it was
// open: the entry holds the bytes read, which may mix old and new data.
class QNArchive::InputFile {
 public:
  InputFile(QNStorage& input, bool keepLinks)
      : file(dynamic_cast<QNFile*>(&input)),
        kept(file != nullptr ? file->keepLinks : 0),
        opened(false),
        changed(false) {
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

  // Closes the file if this object opened it. A file that changed gets the
  // count of bytes read as its size, which the entry's headers then give:
  // the new length would not describe the data stored (a file cut short
  // after a buffer was read).
  void Close() {
    if (opened && file->IsOpen()) {
      changed = file->ChangedSinceOpen();
      const int32_t read = file->Tell();
      file->Close();
      if (changed) file->size = read;
    }
    opened = false;
  }

  // Whether the file changed while it was open, as the first Close found.
  bool Changed() const { return changed; }

 private:
  QNFile* file;
  int16_t kept;
  bool opened;
  bool changed;
};

#endif  // QUARNELITE_ARCHIVE_INPUT_FILE_H_
