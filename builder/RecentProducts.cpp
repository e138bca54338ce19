/*
 * A process-wide, mutex-guarded cache of shared products keyed by content digest, kept in
 * most-recently-used order with a running byte total capped at keptBytes. find moves a hit to the
 * front; keep replaces any entry with the same key, puts the new one in front and evicts from the
 * back until the total fits; clear empties it.
 */
#include "builder/RecentProducts.h"

#include <list>
#include <mutex>
#include <utility>

namespace recent_products
{
    struct Entry
    {
        ContentDigest key;
        std::shared_ptr<const void> product;
        std::size_t bytes = 0;
    };

    struct Table
    {
        std::mutex lock;
        std::list<Entry> entries;   // most recently used first; a few dozen at most
        std::size_t bytes = 0;
    };

    static Table& table()
    {
        // Allocated once and never destroyed, so calls made during static destruction still find a
        // live table.
        static auto* t = new Table();
        return *t;
    }

    // Caller holds the lock.
    static std::list<Entry>::iterator locate (Table& t, const ContentDigest& key)
    {
        for (auto it = t.entries.begin(); it != t.entries.end(); ++it)
            if (it->key == key)
                return it;
        return t.entries.end();
    }
}

std::shared_ptr<const void> RecentProducts::find (const ContentDigest& key)
{
    auto& t = recent_products::table();
    const std::lock_guard<std::mutex> guard (t.lock);
    const auto it = recent_products::locate (t, key);
    if (it == t.entries.end())
        return nullptr;
    // splice relinks the node without copying it, so `it` stays valid and now names the front
    // entry.
    t.entries.splice (t.entries.begin(), t.entries, it);
    return it->product;
}

void RecentProducts::keep (const ContentDigest& key, std::shared_ptr<const void> product, std::size_t bytes)
{
    // Anything over a quarter of the budget is refused, so the eviction loop below always stops
    // before reaching the entry just added.
    if (product == nullptr || bytes > keptBytes / 4)
        return;

    // Dropped products are released after the lock: freeing a large buffer takes a while.
    std::list<recent_products::Entry> dropped;
    auto& t = recent_products::table();
    {
        const std::lock_guard<std::mutex> guard (t.lock);
        const auto it = recent_products::locate (t, key);
        if (it != t.entries.end())
        {
            t.bytes -= it->bytes;
            dropped.splice (dropped.end(), t.entries, it);
        }
        t.entries.push_front ({ key, std::move (product), bytes });
        t.bytes += bytes;
        while (t.bytes > keptBytes)
        {
            t.bytes -= t.entries.back().bytes;
            dropped.splice (dropped.end(), t.entries, std::prev (t.entries.end()));
        }
    }
}

void RecentProducts::clear()
{
    std::list<recent_products::Entry> dropped;
    auto& t = recent_products::table();
    {
        const std::lock_guard<std::mutex> guard (t.lock);
        // The swap leaves the table empty; the old entries are freed when `dropped` goes out of
        // scope, after the lock is released.
        dropped.swap (t.entries);
        t.bytes = 0;
    }
}

std::size_t RecentProducts::getKeptBytes()
{
    auto& t = recent_products::table();
    const std::lock_guard<std::mutex> guard (t.lock);
    return t.bytes;
}
