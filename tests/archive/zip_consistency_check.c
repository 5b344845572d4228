/* Opens a ZIP archive with libzip's consistency check (ZIP_CHECKCONS), which
 * compares every entry's local header with its central record. Exit 0 when
 * libzip accepts the archive, 1 with libzip's message when it refuses it.
 *
 *   zip_consistency_check ARCHIVE */
#include <stdio.h>
#include <zip.h>

int main(int argc, char** argv) {
  int error = 0;
  zip_t* archive;
  if (argc != 2) {
    fprintf(stderr, "usage: zip_consistency_check ARCHIVE\n");
    return 2;
  }
  archive = zip_open(argv[1], ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (archive == NULL) {
    zip_error_t detail;
    zip_error_init_with_code(&detail, error);
    fprintf(stderr, "%s: %s\n", argv[1], zip_error_strerror(&detail));
    zip_error_fini(&detail);
    return 1;
  }
  zip_discard(archive);
  return 0;
}
