/*
 * Builds each log line from the tag, the name and the message, and hands it to OnLog.
 */
#include "NDI_Base.h"

#include "TextEncoding.h"

TNDIBase::TNDIBase() : Name(u"TNDIBase") {}

TNDIBase::~TNDIBase() = default;

void TNDIBase::Log(const std::u16string& Msg) const {
  if (OnLog) OnLog(Utf8ToUtf16(std::to_string(Tag)) + u": " + Name + u" : " + Msg);
}
