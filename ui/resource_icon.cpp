/*
 * Decodes a built-in PNG into a bitmap and copies that into an icon, left invalid if lookup or
 * decoding fails.
 */
#include "resources.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

namespace launcher {

wxIcon resource_icon(const char* name) {
  const embedded_resource found = find_resource(name);
  wxIcon icon;
  if (found.data == nullptr) return icon;
  const wxBitmap bitmap = wxBitmap::NewFromPNGData(found.data, found.size);
  if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace launcher
