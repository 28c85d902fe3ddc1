/*
 * Runs a background thread that gathers sender announcements into a map keyed by source id, and
 * serves sorted snapshots of that map to callers. The thread reads both the discovery channel and
 * a private query socket. Once a second it refreshes interfaces, repeats unicast queries and
 * expires silent sources. Each visible change bumps version_ under mutex_ and wakes waiters;
 * current records the version it handed out, so wait reports only changes made after the last
 * snapshot.
 */
#include "finder.h"

#include "clock.h"

#include <algorithm>

namespace ndi {

Finder::Finder(bool show_local_sources, const char* extra_ips)
    : show_local_(show_local_sources),
      extra_ips_(disc::parse_ip_list(disc::env("NDI_EXTRA_IPS") + "," + (extra_ips ? extra_ips : ""))),
      query_socket_(net::udp_bind(0, false)) {
    const auto interfaces = disc::host_interfaces();
    for (const auto& i : interfaces) local_ips_.push_back(i.ip);
    // One query at start, both multicast and unicast; afterwards only the extra addresses are
    // asked again on each tick.
    query(interfaces);
    // Started last, once every member the thread reads is built.
    thread_ = std::thread([this] { run(); });
}

Finder::~Finder() {
    // The loop checks stop_ at least every 100 ms, so the join waits about that long plus one
    // tick's work.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Finder::query(const std::vector<net::Interface>& interfaces) {
    if (!query_socket_.valid()) return;
    disc::Message q;
    q.kind = disc::Kind::query;
    const std::string text = disc::encode(q);
    for (const auto& i : disc::active_interfaces(interfaces))
        net::udp_send_to(query_socket_, text.data(), text.size(), {disc::group(), disc::port}, i.ip);
    q.kind = disc::Kind::query_unicast;
    const std::string direct = disc::encode(q);
    for (auto ip : extra_ips_) net::udp_send_to(query_socket_, direct.data(), direct.size(), {ip, disc::port}, 0);
}

bool Finder::is_local(std::uint32_t ip) const {
    return net::is_loopback(ip) || std::find(local_ips_.begin(), local_ips_.end(), ip) != local_ips_.end();
}

void Finder::run() {
    auto next_tick = std::chrono::steady_clock::now() + disc::announce_period;
    while (!stop_) {
        if (net::wait_readable({&channel_.socket(), &query_socket_}, 100) >= 0) read_waiting();
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_tick) {
            // A thread held up for seconds on a busy machine comes back to a backlog of
            // announcements: they were read above, before anything expires, and the missed ticks
            // are not made up for. (Expiring first dropped every source and listed it again under
            // whichever of its addresses came first in the backlog.)
            next_tick = now + disc::announce_period;
            const auto interfaces = disc::host_interfaces();
            channel_.refresh(interfaces);
            local_ips_.clear();
            for (const auto& i : interfaces) local_ips_.push_back(i.ip);
            if (!extra_ips_.empty()) query(interfaces);
            expire();
        }
    }
}

// Takes every datagram already waiting on either socket.
void Finder::read_waiting() {
    // Capped at 4096 rounds, so a flood of datagrams still lets run reach its tick and its stop
    // check.
    for (int budget = 4096; budget > 0; --budget) {
        net::Endpoint from;
        bool any = false;
        if (net::wait_readable({&channel_.socket()}, 0) == 0) {
            any = true;
            if (auto m = channel_.receive(from)) take(*m, from);
        }
        if (net::wait_readable({&query_socket_}, 0) == 0) {
            any = true;
            char buf[1500];
            const int n = net::udp_recv_from(query_socket_, buf, sizeof buf, from);
            // Only plain announcements are taken from the query socket; other kinds arriving there
            // are dropped.
            if (n > 0)
                if (auto m = disc::parse(buf, static_cast<std::size_t>(n)); m && m->kind == disc::Kind::announce)
                    take(*m, from);
        }
        if (!any) return;
    }
}

void Finder::take(const disc::Message& m, const net::Endpoint& from) {
    const bool forwarded = m.kind == disc::Kind::announce_forwarded;
    if (m.kind != disc::Kind::announce && m.kind != disc::Kind::bye && !forwarded) return;
    // A forwarded announcement arrives over loopback, so the sender's own address comes from
    // origin.
    const std::uint32_t ip = forwarded ? m.origin.ip : from.ip;
    if (!show_local_ && is_local(ip)) return;
    std::lock_guard lock(mutex_);
    if (m.kind == disc::Kind::bye) {
        // A bye for an unknown id changes nothing and bumps no version.
        if (entries_.erase(m.id)) ++version_;
        changed_.notify_all();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::string url = net::format_ipv4(ip) + ":" + std::to_string(m.tcp_port);
    const bool loopback = net::is_loopback(ip);
    auto [it, added] = entries_.try_emplace(m.id);
    Entry& e = it->second;
    e.seen = now;
    // One address per source: a non-loopback one when there is one, kept while it is refreshed.
    const bool take_url = added || e.url == url || (e.loopback_url && !loopback) ||
                          (loopback == e.loopback_url && now - e.url_seen > disc::source_lifetime);
    if (take_url) {
        // The version moves only on a visible change, so repeated identical announcements wake
        // waiters without making wait return true.
        if (added || e.url != url || e.name != m.name) ++version_;
        e.url = url;
        e.loopback_url = loopback;
        e.url_seen = now;
        e.name = m.name;
    }
    changed_.notify_all();
}

void Finder::expire() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    const auto before = entries_.size();
    // Lifetime counts from seen, which every announcement refreshes, even one whose address was
    // not taken.
    std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.seen > disc::source_lifetime; });
    if (entries_.size() != before) {
        ++version_;
        changed_.notify_all();
    }
}

const NDIlib_source_t* Finder::current(std::uint32_t* count) {
    std::lock_guard lock(mutex_);
    std::vector<const Entry*> sorted;
    for (const auto& [id, e] : entries_) sorted.push_back(&e);
    std::sort(sorted.begin(), sorted.end(),
              [](const Entry* a, const Entry* b) { return a->name != b->name ? a->name < b->name : a->url < b->url; });
    names_.clear();
    urls_.clear();
    for (const Entry* e : sorted) {
        names_.push_back(e->name);
        urls_.push_back(e->url);
    }
    result_.clear();
    // result_ is filled only after names_ and urls_ stop growing, because a reallocation would
    // move short strings and leave earlier c_str pointers dangling.
    for (std::size_t i = 0; i < names_.size(); ++i) result_.push_back({names_[i].c_str(), urls_[i].c_str()});
    // Marks this snapshot as reported, so wait waits for the next change.
    reported_version_ = version_;
    if (count) *count = static_cast<std::uint32_t>(result_.size());
    // An empty list is still a list: callers tell "nothing found" from "no answer" by the pointer.
    static const NDIlib_source_t none{};
    return result_.empty() ? &none : result_.data();
}

bool Finder::wait(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    // Returns true at once if a change is already pending, and false if the timeout passes with
    // none.
    return changed_.wait_until(lock, deadline_after(timeout_ms), [&] { return version_ != reported_version_; });
}

}  // namespace ndi
