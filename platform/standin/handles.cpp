#include "platform/standin/handles.h"

#include <cstdint>
#include <map>
#include <mutex>

namespace standin {

namespace {
struct Table {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<HandleObject>> objects;
    std::uintptr_t next = 0x1000;
};
Table& TheTable() {
    static Table table;
    return table;
}
}  // namespace

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    std::uintptr_t value = t.next;
    t.next += 4;  // Windows handles are multiples of four
    t.objects[value] = std::move(object);
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

bool ReleaseHandle(HANDLE handle) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.objects.erase(reinterpret_cast<std::uintptr_t>(handle)) > 0;
}

}  // namespace standin
