/*
 * Writes and reads one source-settings record: the kind as an Int32, then only the fields that
 * kind uses. WriteSourceSettings and ReadFields walk the same per-kind field order, so the two
 * switches must change together. Narrow texts are an Int32 byte count plus bytes. Wide texts are
 * read back as an Int32 unit count plus little-endian UTF-16 pairs. Reading fills a local copy and
 * rewinds the stream on any refusal, so the caller's settings change only on success.
 */
#include "SourceSettingsRecord.h"

#include "TextObjectList.h"
#include "TextObjectStream.h"

#include <vector>

namespace {

void WriteWide(TTextStreamWriter& W, const std::u16string& Text) { W.String(Text); }

void WriteNarrow(TTextStreamWriter& W, const std::string& Bytes) {
  // The byte count goes first; ReadNarrow checks it through ReadCount with a unit size of 1.
  W.I32(std::int32_t(Bytes.size()));
  W.Bytes(Bytes.data(), Bytes.size());
}

// A count read from the record: refused when negative or when UnitSize x Count bytes are not left.
bool ReadCount(TTextStreamReader& R, int UnitSize, std::int64_t& Count) {
  Count = R.I32();
  // Count holds at most 2^31-1, so Count * 2 in 64 bits cannot overflow. For example, a count of 5
  // UTF-16 units needs 10 bytes left.
  return R.Ok() && Count >= 0 && Count * UnitSize <= R.Stream().Remaining();
}

bool ReadWide(TTextStreamReader& R, std::u16string& Text) {
  std::int64_t count = 0;
  std::vector<std::uint8_t> raw;
  if (!ReadCount(R, 2, count) || !R.Bytes(count * 2, raw))
    return false;
  Text.assign(std::size_t(count), u'\0');
  for (std::size_t i = 0; i < Text.size(); ++i)
    Text[i] = char16_t(raw[2 * i] | raw[2 * i + 1] << 8);
  return true;
}

bool ReadNarrow(TTextStreamReader& R, std::string& Bytes) {
  std::int64_t count = 0;
  std::vector<std::uint8_t> raw;
  if (!ReadCount(R, 1, count) || !R.Bytes(count, raw))
    return false;
  Bytes.assign(raw.begin(), raw.end());
  return true;
}

bool ReadFields(TTextStreamReader& R, bool LoadDeviceNames, TSourceSettings& Out, TTextObjectList* Text) {
  switch (Out.Kind) {
    case stNDI:
      return ReadNarrow(R, Out.NDIName) && ReadNarrow(R, Out.NDIUrl);
    case stVideo:
      // With LoadDeviceNames false nothing is read, so the file name's count and units stay unread
      // in the stream.
      return !LoadDeviceNames || ReadWide(R, Out.MediaFileName);
    case stImage:
    case stSequenceImages:
      return ReadWide(R, Out.MediaFileName);
    case stColor:
      Out.Color = R.U32();
      return R.Ok();
    case stDeckLink:
      Out.DeckLinkDeviceNum = R.I32();
      return R.Ok();
    case stWebCam:
      return !LoadDeviceNames || (ReadWide(R, Out.WebCamVideoDeviceName) && ReadWide(R, Out.WebCamAudioDeviceName));
    case stScreenCapture:
    case stWGC:
      Out.ScreenCaptureMonIndex = R.I32();
      Out.MouseCapture = R.Bool8();
      return R.Ok();
    case stText:
      // The list reads straight from the underlying stream, past R. A null list refuses the
      // record.
      return Text && Text->LoadFromStream(&R.Stream());
    case stSRT:
      Out.SRTPortNumber = R.I32();
      return R.Ok();
    default:
      // Other kinds carry only their ordinal.
      return true;
  }
}

}  // namespace

bool WriteSourceSettings(TStream& S, const TSourceSettings& In, TTextObjectList* Text) {
  TTextStreamWriter W(S);
  W.I32(std::int32_t(In.Kind));
  switch (In.Kind) {
    case stNDI:
      WriteNarrow(W, In.NDIName);
      WriteNarrow(W, In.NDIUrl);
      break;
    case stImage:
    case stVideo:
    case stSequenceImages:
      WriteWide(W, In.MediaFileName);
      break;
    case stColor:
      W.U32(In.Color);
      break;
    case stDeckLink:
      W.I32(In.DeckLinkDeviceNum);
      break;
    case stWebCam:
      WriteWide(W, In.WebCamVideoDeviceName);
      WriteWide(W, In.WebCamAudioDeviceName);
      break;
    case stScreenCapture:
    case stWGC:
      W.I32(In.ScreenCaptureMonIndex);
      W.U8(In.MouseCapture ? 1 : 0);
      break;
    case stText:
      // Returns early so the list's own save result decides. W.Ok() first catches a failed kind
      // write.
      return W.Ok() && Text && Text->SaveToStream(&S);
    case stSRT:
      W.I32(In.SRTPortNumber);
      break;
    default:
      break;
  }
  return W.Ok();
}

bool ReadSourceSettings(TStream& S, bool LoadDeviceNames, TSourceSettings& Settings, TTextObjectList* Text) {
  // Kept so that a refused record leaves the stream where the caller had it.
  const std::int64_t start = S.Position();
  TTextStreamReader R(S);
  // Settings is assigned only after a full read, and every field of another kind stays at its
  // default.
  TSourceSettings read;
  const std::int32_t kind = R.I32();
  // Checked before the cast, so no out-of-range value becomes a TVelInputSourceType.
  bool ok = R.Ok() && kind >= 0 && kind < kVelInputSourceTypeCount;
  if (ok) {
    read.Kind = TVelInputSourceType(kind);
    ok = ReadFields(R, LoadDeviceNames, read, Text);
  }
  if (!ok) {
    S.SetPosition(start);
    return false;
  }
  Settings = read;
  return true;
}
