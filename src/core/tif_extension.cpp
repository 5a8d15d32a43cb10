/* Client extensions of a handle: named client data blocks, access to the tag method
 * pair (so that a client can interpose its own set and get methods, as codecs do), and
 * the list of custom tags present in the current directory. */
#include "tiffiop.h"

int TIFFGetTagListCount(TIFF* tif) { return tif->tif_dir.td_customValueCount; }

uint32 TIFFGetTagListEntry(TIFF* tif, int tag_index) {
  const TIFFDirectory* td = &tif->tif_dir;
  if (tag_index < 0 || tag_index >= td->td_customValueCount) return TIFF_UINT32_MAX;
  return td->td_customValues[tag_index].info->field_tag;
}

TIFFTagMethods* TIFFAccessTagMethods(TIFF* tif) { return &tif->tif_tagmethods; }

void* TIFFGetClientInfo(TIFF* tif, const char* name) {
  for (const TIFFClientInfoLink* link = tif->tif_clientinfo; link; link = link->next) {
    if (strcmp(link->name, name) == 0) return link->data;
  }
  return NULL;
}

/* Attaches data under name, replacing the data of an existing link of that name.
 * When memory runs out the list is left as it was and the failure is reported. */
void TIFFSetClientInfo(TIFF* tif, void* data, const char* name) {
  for (TIFFClientInfoLink* link = tif->tif_clientinfo; link; link = link->next) {
    if (strcmp(link->name, name) == 0) {
      link->data = data;
      return;
    }
  }
  const size_t len = strlen(name) + 1;
  Owned<TIFFClientInfoLink> link(
      static_cast<TIFFClientInfoLink*>(_TIFFmalloc((tmsize_t)sizeof(TIFFClientInfoLink))));
  Owned<char> copy(static_cast<char*>(_TIFFmalloc((tmsize_t)len)));
  if (!link || !copy) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFSetClientInfo", "Out of memory for client info \"%s\"",
                 name);
    return;
  }
  _TIFFmemcpy(copy.get(), name, (tmsize_t)len);
  link->name = copy.release();
  link->data = data;
  link->next = tif->tif_clientinfo;
  tif->tif_clientinfo = link.release();
}
