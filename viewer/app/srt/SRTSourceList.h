#pragma once
// The process-wide list that routes the SRT library's callbacks (which carry only the port) to the
// input source listening on that port. Every start adds an entry; a source's entries go when the
// source is destroyed, and that waits until no callback is still inside the source, so a callback
// never reaches a destroyed source. No lock of the list is held while a handler runs.

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

template <typename TSource>
class TSRTSourceList {
 public:
  void Add(int Port, TSource* Source) {
    std::lock_guard<std::mutex> lock(fLock);
    fEntries.push_back({Port, Source});
  }

  // Removes Source's entries and waits for the callbacks running in it. Call it without any lock
  // that a handler takes.
  void Remove(TSource* Source) {
    std::unique_lock<std::mutex> lock(fLock);
    std::erase_if(fEntries, [Source](const TEntry& E) { return E.Source == Source; });
    fIdle.wait(lock, [&] { return fBusy.find(Source) == fBusy.end(); });
  }

  // Calls Handler(source) for the entry added last whose source Accepts(source, port); False when
  // no entry does. Accepts runs under the list's lock and may only read what the source keeps
  // atomically.
  template <typename A, typename H>
  bool Dispatch(int Port, A&& Accepts, H&& Handler) {
    TSource* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(fLock);
      for (auto it = fEntries.rbegin(); it != fEntries.rend() && !found; ++it)
        if (it->Port == Port && Accepts(*it->Source)) found = it->Source;
      if (!found) return false;
      ++fBusy[found];
    }
    struct TDone {
      TSRTSourceList* List;
      TSource* Source;
      ~TDone() {
        std::lock_guard<std::mutex> lock(List->fLock);
        if (--List->fBusy[Source] == 0) List->fBusy.erase(Source);
        List->fIdle.notify_all();
      }
    } done{this, found};
    Handler(*found);
    return true;
  }

  int Count() {
    std::lock_guard<std::mutex> lock(fLock);
    return static_cast<int>(fEntries.size());
  }

 private:
  struct TEntry {
    int Port;
    TSource* Source;
  };
  std::mutex fLock;
  std::condition_variable fIdle;
  std::vector<TEntry> fEntries;
  std::map<TSource*, int> fBusy;  // callbacks running in each source
};
