/*
 * Puts Text into the list's first object, adding an empty one first when the list is empty, all
 * under the list's lock.
 */
#include "VelTextSource.h"

void TVelTextSource::SetText(const std::u16string& Text) {
  TVelLockGuard Guard(fList);
  if (fList.Count() == 0) fList.Add(u"");
  fList.Objects(0)->SetText(Text);
}
