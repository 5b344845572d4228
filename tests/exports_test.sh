#!/bin/sh
# Checks the dynamic symbol table of the shared library: the public interface
# is exported, the library's internals are not.
set -eu
library=$1
symbols=$(nm -D --defined-only -C "$library")

for wanted in 'QNStatus::SetError' 'QNHeapObject::operator new' '_QNAssertFailure' \
    'QNMakeHostString' 'QNFreeHostString' 'qnhost::PumpMessages' 'qnhost::PeekMessage' \
    'qnhost::DispatchMessage' 'qnhost::PostMessage' 'QNGaugeInit' 'GaugeWndProc' \
    'qnhost::CreateWindow' 'qnhost::SaveWindowAsPng'; do
  if ! printf '%s\n' "$symbols" | grep -qF "$wanted"; then
    echo "not exported: $wanted"
    exit 1
  fi
done

# The wildcard functions have C linkage: exported under their bare names.
plain=$(nm -D --defined-only "$library")
for wanted in match matche is_pattern is_valid_pattern; do
  if ! printf '%s\n' "$plain" | grep -qE " T $wanted\$"; then
    echo "not exported unmangled: $wanted"
    exit 1
  fi
done

# The flat interface: every function of its header, exported under its bare
# name (C linkage), together with the gauge's and the assertion report's.
flat_names='
  QNStorageClearError QNStorageSetError QNStorageGetStatusCode QNStorageGetStatusString
  QNStorageGetStatusStringVB QNStorageGetStatusDetail QNStorageGetStatusDetailVB
  QNEntryListClearError QNEntryListGetStatusCode QNEntryListGetStatusString
  QNEntryListGetStatusStringVB QNEntryListGetStatusDetail QNEntryListGetStatusDetailVB
  QNCompressorClearError QNCompressorSetError QNCompressorGetStatusCode
  QNCompressorGetStatusString QNCompressorGetStatusStringVB QNCompressorGetStatusDetail
  QNCompressorGetStatusDetailVB QNDecompressorClearError QNDecompressorSetError
  QNDecompressorGetStatusCode QNDecompressorGetStatusString QNDecompressorGetStatusStringVB
  QNDecompressorGetStatusDetail QNDecompressorGetStatusDetailVB QNArchiveClearError
  QNArchiveSetError QNArchiveGetStatusCode QNArchiveGetStatusString
  QNArchiveGetStatusStringVB QNArchiveGetStatusDetail QNArchiveGetStatusDetailVB NewQNFile
  NewQNMemory DeleteQNStorage QNStorageOpen QNStorageCreate QNStorageClose QNStorageDelete
  QNStorageRename QNStorageUnRename QNStorageRenameToBackup QNStorageIsOpen
  QNStorageGetType QNStorageGetSize QNStorageSetMonitor QNStorageReadBuffer
  QNStorageWriteBuffer QNStorageReadChar QNStorageWriteChar QNStorageWriteString
  QNStorageSeek QNStorageTell QNStorageLoadBuffer QNStorageFlushBuffer QNStorageGetCrc32
  QNStorageInitCrc32 QNStorageReadPkShort QNStorageReadPkLong QNStorageWritePkShort
  QNStorageWritePkLong QNStorageReadKwShort QNStorageReadKwLong QNStorageWriteKwShort
  QNStorageWriteKwLong QNStorageSetName QNStorageGetName QNStorageGetNameVB
  QNStorageGetOldName QNStorageGetOldNameVB QNStorageChangeExtension
  QNStorageChangeExtensionVB QNStorageChangeTrailingChar QNStorageChangeTrailingCharVB
  QNStorageWildCardMatch QNStorageGetTime QNStorageSetTime QNStorageGetDate
  QNStorageSetDate QNStorageSetTimeDateFromStruc QNStorageGetStrucFromTimeDate
  QNStorageSetTimeDateFromUnix QNStorageGetUnixTime QNStorageToJulian QNStorageFromJulian
  QNStorageGetDosTime QNStorageGetDosDate QNStorageValidTimeDate QNStorageReadOnly
  QNStorageSystem QNStorageHidden QNStorageArchive QNStorageDirectory
  QNStoragePackedAttributes QNStorageSetFromPackedAtts NewQNExpander
  NewQNExpanderWithDelimiters DeleteQNExpander QNExpanderGetNextFile
  QNExpanderGetNextFileVB QNReadCopyright QNReadCopyrightVB NewQNEntry DeleteQNEntry
  QNEntryDuplicate QNEntryGetNextEntry QNEntryGetCompressedSize
  QNEntryGetCompressedPosition QNEntryGetCrc32 QNEntryCompressionRatio QNEntryGetComment
  QNEntryGetCommentVB QNEntrySetComment QNEntrySetMark QNEntryClearMark QNEntrySetMarkState
  QNEntryGetMark QNEntryChangedWhileRead QNEntryGetStoredName QNEntryGetStoredNameVB
  QNEntryGetDecodedName QNEntryGetDecodedNameVB QNEntryNameWasMadeSafe QNEntryGetStorage
  QNEntrySetStorage QNEntryGetCompressor
  QNEntrySetCompressor QNEntryGetDecompressor QNEntrySetDecompressor NewQNEntryList
  NewQNListPkCompressFileTools NewQNListPkDecompressFileTools DeleteQNEntryList
  QNEntryListGetFirstEntry QNEntryListSetMarks QNEntryListClearMarks QNEntryListToggleMarks
  QNEntryListDeleteUnmarked QNEntryListUnmarkDuplicates QNEntryListAddWildCardFiles
  NewQNPkArchive NewQNPkArchiveFromStorage DeleteQNArchive QNArchiveCreate
  QNArchiveCreateFromArchive QNArchiveAppend QNArchiveDelete QNArchiveExtract
  QNArchiveReadDirectory QNArchiveWriteDirectory QNArchiveGetComment QNArchiveGetCommentVB
  QNArchiveSetComment QNArchiveGetStorage QNArchiveGetVersion QNArchiveSetStripOnInsert
  QNArchiveSetStripOnExtract QNArchiveSetWorkerCount QNArchiveGetWorkerCount NewQNCopyCompressor NewQNPkCompressor DeleteQNCompressor
  QNCompress QNCompressorGetTypeCode QNCompressorGetTypeString QNCompressorGetTypeStringVB
  QNPkCompressorLevel QNPkCompressorSetLevel NewQNCopyDecompressor NewQNPkDecompressor
  DeleteQNDecompressor QNDecompress QNDecompressorGetTypeCode QNDecompressorGetTypeString
  QNDecompressorGetTypeStringVB QNPkDecompressorLevel NewQNPkCompressFileTools
  NewQNPkDecompressFileTools NewQNPkParallelCompressFileTools DeleteQNToolKit NewQNSimpleMonitor NewQNAbortableMonitor DeleteQNMonitor QNCreate
  QNCreateVB QNAppend QNAppendVB StripPath StripFileName StripPathVB StripFileNameVB
  QNReadDir QNFreeDir QNWriteDir QNExtract QNDelete QNSetName QNSetComment QNReadDirEntryVB
  QNWriteDirEntryVB QNWriteDirEntryDelphi _UpdateEntry
  QNGaugeInit GaugeWndProc _QNAssertFailure QNHostStringText QNHostStringLength QNFreeHostString'
for wanted in $flat_names; do
  if ! printf '%s\n' "$plain" | grep -qE " T $wanted\$"; then
    echo "not exported unmangled: $wanted"
    exit 1
  fi
done

# Nothing the flat header declares is missing from the list above.
header=$(dirname "$0")/../include/quarnelite/flat.h
for declared in $(sed -nE 's/^QN_EXPORT [^(]*[ *]([A-Za-z_0-9]+)\(.*$/\1/p' "$header"); do
  case " $(echo $flat_names) " in
    *" $declared "*) ;;
    *) echo "declared in flat.h but not checked here: $declared"; exit 1 ;;
  esac
done

# Internal helpers live in namespace qn:: and must stay hidden.
leaked=$(printf '%s\n' "$symbols" | grep -E ' qn::' || true)
if [ -n "$leaked" ]; then
  echo "internal symbols exported:"
  printf '%s\n' "$leaked"
  exit 1
fi
echo "exports ok"
