#pragma once
// A process table of our own for tests: the running processes, their image paths and whether
// ending each one succeeds, as the test tells. Every ending goes through a handle and is recorded
// in order; ending by process ID is a test failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "process_table.h"

namespace zul::test {

class ScriptedProcessTable : public ProcessTable {
public:
    std::vector<ProcessEntry> entries;
    std::map<uint32_t, std::string> paths;
    std::map<uint32_t, bool> terminationSucceeds;
    mutable std::vector<uint32_t> terminated;
    uint32_t own = 0;  // the process whose tree is never ended; 0 for none

    uint32_t ownProcess() const override { return own; }

    std::vector<ProcessEntry> snapshot() const override { return entries; }
    std::string imagePath(uint32_t pid) const override {
        auto found = paths.find(pid);
        return found == paths.end() ? std::string() : found->second;
    }
    bool terminate(uint32_t) override {
        ADD_FAILURE() << "ended by process ID instead of through a handle";
        return false;
    }
    std::unique_ptr<ProcessHandle> open(uint32_t pid) const override {
        return std::make_unique<Handle>(*this, pid);
    }

private:
    struct Handle : ProcessHandle {
        Handle(const ScriptedProcessTable& table, uint32_t pid) : table(table), pid(pid) {}
        std::string imagePath() const override { return table.imagePath(pid); }
        bool terminate() override {
            table.terminated.push_back(pid);
            auto found = table.terminationSucceeds.find(pid);
            return found != table.terminationSucceeds.end() && found->second;
        }
        const ScriptedProcessTable& table;
        uint32_t pid;
    };
};

}  // namespace zul::test
