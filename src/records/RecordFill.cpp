/*
 * Copies a tag entry into a fixed-size record, then derives the signature and the file facts from
 * the record's own path and value B, so those copies must come first.
 */
#include "records/RecordFill.h"

#include "common/FileSignature.h"
#include "records/TextCopy.h"

namespace lumoreco {

FileFacts FillRecordFromTagEntry(RECO_ITEM& item, const RECO_TAG_ENTRY& entry) {
    // The size less one leaves room for the zero byte that CopyText writes after the text.
    CopyText(item.szPath, sizeof item.szPath - 1, entry.strPath.c_str(), entry.strPath.size());
    CopyText(item.tagTexts.szAlbum, sizeof item.tagTexts.szAlbum - 1, entry.strAlbum.c_str(),
             entry.strAlbum.size());
    CopyText(item.tagTexts.szArtist, sizeof item.tagTexts.szArtist - 1, entry.strArtist.c_str(),
             entry.strArtist.size());
    CopyText(item.tagTexts.szTitle, sizeof item.tagTexts.szTitle - 1, entry.strTitle.c_str(),
             entry.strTitle.size());
    item.nTagValueA = entry.nTagValueA;
    item.nTagValueB = entry.nTagValueB;

    // Both words are 0 when no signature can be computed.
    common::ComputeFileSignature(item.szPath, item.nTagValueB, &item.dwSig1, &item.dwSig2);
    return ReadFileFacts(item.szPath);
}

}  // namespace lumoreco
