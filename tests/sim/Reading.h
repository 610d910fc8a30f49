#pragma once
// The checker's own reading of a log and its journal, written apart from the stations' reader
// and ledger so that a fault there cannot hide itself: the bytes decoded as a person's editor
// would (a byte order mark, else UTF-8, else Windows-1251), split into lines, the fields taken
// as CSV, and what they say of each address judged by the rules the README states. Where a line
// is garbled, it is read as keeping its address taken: the checker errs towards "held".

#include <map>
#include <set>
#include <string>
#include <tuple>

namespace tarvik::sim {

class Reading {
  public:
    // Every line of one file (the log or the journal): read in turn, whichever order they come.
    void Add(const std::string& bytes);

    // Whether the lines keep `address` (a Windows-1251 byte) from being given to another sensor.
    bool Taken(char address) const;
    // How many lines say `result` for `address`, a line in both files counted once.
    int Lines(char address, const std::string& result) const;
    long long LinesRead() const { return lines_; }

  private:
    struct Of {
        bool verified = false;
        std::set<std::string> reserved, failed, doubts, released;
        int bareWritings = 0, bareOutcomes = 0, bareDoubts = 0;
        bool bareReleased = false, garbled = false;
    };
    void Take(const std::string& line, char separator, bool lastCut);
    std::map<char, Of> of_;
    // (address, mark, result, the line itself when it has no mark): a line read once
    std::set<std::tuple<char, std::string, std::string, std::string>> seen_;
    std::map<std::pair<char, std::string>, int> count_;
    long long lines_ = 0;
};

} // namespace tarvik::sim
