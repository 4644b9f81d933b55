// Build-time tool: turns the zxcvbn word lists and keyboard graphs (core/data/zxcvbn/, the
// package's own JavaScript data files) into constant C++ tables for the strength estimator.
// Usage: strength_tables <frequency_lists.js> <adjacency_graphs.js> <output.cpp>
//
// Words: one trie over every list, its nodes in breadth-first order so that the children of a
// node are consecutive, each child list sorted by byte. The words, numbered in node order, have
// their ranks in one array: one (dictionary, rank) entry per list that holds the word, in list
// order.
// The lists are looked up in the reference as properties of plain objects, so "constructor"
// and "__proto__" are found in every list through the object prototype; those finds carry
// rank 0 (not a number) unless the list holds the word itself.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "strength_tables: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::string("cannot read ") + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads a double-quoted JavaScript string literal at `at` (escapes \" and \\ only, which is
// all the data files use); `at` ends past the closing quote.
std::string read_literal(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != '"') fail("expected a string in: " + std::string(line));
  std::string value;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\') ++at;
    if (at >= line.size()) break;
    value.push_back(line[at]);
  }
  if (at >= line.size()) fail("unterminated string in: " + std::string(line));
  ++at;
  return value;
}

struct List {
  std::string name;
  std::vector<std::string> words;
};

std::vector<List> parse_frequency_lists(const std::string& text) {
  std::vector<List> lists;
  for (const std::string& line : split_lines(text)) {
    const std::size_t colon = line.find(": \"");
    if (!line.starts_with("  ") || colon == std::string::npos) continue;
    List list{line.substr(2, colon - 2), {}};
    std::size_t at = colon + 2;
    const std::string joined = read_literal(line, at);
    if (line.compare(at, 11, ".split(\",\")") != 0) fail("unexpected list line for " + list.name);
    std::size_t start = 0;
    while (start <= joined.size()) {
      std::size_t comma = joined.find(',', start);
      if (comma == std::string::npos) comma = joined.size();
      list.words.push_back(joined.substr(start, comma - start));
      start = comma + 1;
    }
    lists.push_back(std::move(list));
  }
  if (lists.size() != 6) fail("expected six frequency lists");
  return lists;
}

struct Graph {
  std::string name;
  // key -> neighbours, "" where the reference has null
  std::map<char, std::vector<std::string>> keys;
};

std::vector<Graph> parse_adjacency_graphs(const std::string& text) {
  std::vector<Graph> graphs;
  for (const std::string& line : split_lines(text)) {
    if (line.starts_with("  ") && !line.starts_with("   ") && line.ends_with(": {")) {
      graphs.push_back({line.substr(2, line.size() - 5), {}});
      continue;
    }
    if (!line.starts_with("    \"") || graphs.empty()) continue;
    std::size_t at = 4;
    const std::string key = read_literal(line, at);
    if (key.size() != 1 || line.compare(at, 3, ": [") != 0) fail("bad graph line: " + line);
    at += 3;
    std::vector<std::string> neighbours;
    while (at < line.size() && line[at] != ']') {
      if (line.compare(at, 4, "null") == 0) {
        neighbours.emplace_back();
        at += 4;
      } else {
        neighbours.push_back(read_literal(line, at));
      }
      if (line.compare(at, 2, ", ") == 0) at += 2;
    }
    graphs.back().keys[key[0]] = std::move(neighbours);
  }
  if (graphs.size() != 4) fail("expected four adjacency graphs");
  return graphs;
}

struct TrieNode {
  std::map<unsigned char, std::unique_ptr<TrieNode>> children;
  std::vector<std::uint32_t> ranks;  // dictionary << 24 | rank, in list order
};

void emit_array(std::ostream& out, const char* type, const char* name,
                const std::vector<std::uint64_t>& values) {
  out << "extern const " << type << ' ' << name << "[];\n";
  out << "const " << type << ' ' << name << "[] = {";
  for (std::size_t k = 0; k < values.size(); ++k) {
    out << (k % 24 == 0 ? "\n" : "") << values[k] << "u,";
  }
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: strength_tables <frequency_lists.js> <adjacency_graphs.js> <out>");
  const std::vector<List> lists = parse_frequency_lists(read_file(argv[1]));
  const std::vector<Graph> graphs = parse_adjacency_graphs(read_file(argv[2]));

  TrieNode root;
  auto insert = [&root](const std::string& word) -> TrieNode& {
    TrieNode* node = &root;
    for (const char c : word) {
      auto& child = node->children[static_cast<unsigned char>(c)];
      if (!child) child = std::make_unique<TrieNode>();
      node = child.get();
    }
    return *node;
  };
  for (std::uint32_t dictionary = 0; dictionary < lists.size(); ++dictionary) {
    std::map<std::string, std::uint32_t> ranks;  // a later duplicate overrides, as in a JS object
    std::uint32_t rank = 1;
    for (const std::string& word : lists[dictionary].words) ranks[word] = rank++;
    for (const char* inherited : {"constructor", "__proto__"}) {
      if (std::string(inherited) == "__proto__" || !ranks.contains(inherited)) ranks[inherited] = 0;
    }
    for (const auto& [word, word_rank] : ranks) {
      if (word_rank > 0xFFFFFF) fail("rank too large");
      insert(word).ranks.push_back(dictionary << 24 | word_rank);
    }
  }

  // Breadth-first numbering: children of one node get consecutive numbers.
  std::vector<std::uint64_t> label{0}, first_child, child_count, is_word;
  std::vector<std::uint64_t> rank_begin{0}, ranks;
  std::vector<const TrieNode*> order{&root};
  for (std::size_t k = 0; k < order.size(); ++k) {
    const TrieNode* node = order[k];
    first_child.push_back(order.size());
    child_count.push_back(node->children.size());
    for (const auto& [c, child] : node->children) {
      label.push_back(c);
      order.push_back(child.get());
    }
    is_word.push_back(node->ranks.empty() ? 0 : 1);
    if (!node->ranks.empty()) {
      ranks.insert(ranks.end(), node->ranks.begin(), node->ranks.end());
      rank_begin.push_back(ranks.size());
    }
  }
  // Word ends as a bit per node, with the number of words before each block of 64 nodes: a
  // word's number is that count plus the bits set before it in its block.
  std::vector<std::uint64_t> word_bits((is_word.size() + 63) / 64), words_before;
  std::uint64_t words_so_far = 0;
  for (std::size_t node = 0; node < is_word.size(); ++node) {
    if (node % 64 == 0) words_before.push_back(words_so_far);
    if (is_word[node] != 0) {
      word_bits[node / 64] |= std::uint64_t{1} << (node % 64);
      ++words_so_far;
    }
  }

  std::ostringstream out;
  out << "// Generated at build time from the zxcvbn data files (MIT licence, see\n"
         "// core/data/zxcvbn/LICENSE.txt); do not edit.\n"
         "#include <cstdint>\n\n"
         "namespace ashvelins::strength::detail {\n";
  emit_array(out, "std::uint8_t", "trie_label", label);
  emit_array(out, "std::uint32_t", "trie_first_child", first_child);
  emit_array(out, "std::uint8_t", "trie_child_count", child_count);
  emit_array(out, "std::uint64_t", "trie_word_bits", word_bits);
  emit_array(out, "std::uint32_t", "trie_words_before", words_before);
  emit_array(out, "std::uint32_t", "word_rank_begin", rank_begin);
  emit_array(out, "std::uint32_t", "word_ranks", ranks);
  out << "extern const std::uint32_t trie_node_count;\nconst std::uint32_t trie_node_count = "
      << order.size() << ";\n";

  // Graphs in the reference's order (qwerty, dvorak, keypad, mac_keypad): for each graph, each
  // ASCII key and each direction, the two characters of the neighbour (0 where none). A key
  // absent from the graph has no neighbours at all, like a missing property.
  std::vector<std::uint64_t> neighbours, has_key, directions;
  for (const Graph& graph : graphs) {
    std::size_t width = graph.keys.begin()->second.size();
    directions.push_back(width);
    for (int key = 0; key < 128; ++key) {
      const auto found = graph.keys.find(static_cast<char>(key));
      has_key.push_back(found != graph.keys.end());
      for (std::size_t direction = 0; direction < 8; ++direction) {
        std::string neighbour;
        if (found != graph.keys.end() && direction < found->second.size()) {
          neighbour = found->second[direction];
        }
        if (neighbour.size() > 2) fail("neighbour longer than two characters");
        neighbours.push_back(neighbour.empty() ? 0 : static_cast<unsigned char>(neighbour[0]));
        neighbours.push_back(neighbour.size() < 2 ? 0 : static_cast<unsigned char>(neighbour[1]));
      }
    }
  }
  if (graphs[0].name != "qwerty" || graphs[1].name != "dvorak" || graphs[2].name != "keypad" ||
      graphs[3].name != "mac_keypad") {
    fail("unexpected graph order");
  }
  emit_array(out, "std::uint8_t", "graph_neighbours", neighbours);
  emit_array(out, "std::uint8_t", "graph_has_key", has_key);
  emit_array(out, "std::uint8_t", "graph_directions", directions);

  // The average number of neighbours over the keys and the number of keys, computed as the
  // reference does (a sum of whole numbers, then one division).
  auto degree = [](const Graph& graph) {
    double sum = 0;
    for (const auto& [key, list] : graph.keys) {
      for (const std::string& neighbour : list) sum += neighbour.empty() ? 0 : 1;
    }
    return sum / static_cast<double>(graph.keys.size());
  };
  char buffer[64];
  out << "extern const double keyboard_average_degree, keypad_average_degree;\n";
  std::snprintf(buffer, sizeof buffer, "%.17g", degree(graphs[0]));
  out << "const double keyboard_average_degree = " << buffer << ";\n";
  std::snprintf(buffer, sizeof buffer, "%.17g", degree(graphs[2]));
  out << "const double keypad_average_degree = " << buffer << ";\n";
  out << "extern const int keyboard_starting_positions, keypad_starting_positions;\n"
      << "const int keyboard_starting_positions = " << graphs[0].keys.size() << ";\n"
      << "const int keypad_starting_positions = " << graphs[2].keys.size() << ";\n";
  out << "}  // namespace ashvelins::strength::detail\n";

  std::ofstream file(argv[3], std::ios::binary);
  file << out.str();
  if (!file.flush()) fail(std::string("cannot write ") + argv[3]);
  return 0;
}
