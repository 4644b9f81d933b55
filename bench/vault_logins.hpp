#pragma once

// Logins for the vault benchmarks where most bytes are long texts: titles and notes in nine
// scripts and emoji, 1-3 websites, notes on half of the logins and over several lines (up to
// 12) on a fifth, passwords of any printable character. About 780 bytes of vault file per
// login. Drawn from a seeded generator of their own, so that every run and every benchmark
// sees the same logins; the benchmarks' earlier, shorter sets stay beside them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault.hpp"
#include "test_support/entries.hpp"

namespace ashvelins::bench {

class LongTextLogins {
 public:
  static constexpr std::uint64_t seed = 0x5eed'1047'7e47'0770;

  explicit LongTextLogins(std::uint64_t from = seed) : random_(from) {}

  // The next login of the set.
  vault::VaultEntry next() {
    const std::string_view* script = scripts[draw(scripts.size())].data();
    std::string title = words(script, 1 + draw(4));
    if (draw(5) == 0) title += " " + std::string(emoji[draw(emoji.size())]);
    std::vector<std::string> websites;
    const std::size_t sites = 1 + draw(3);
    for (std::size_t i = 0; i < sites; ++i) websites.push_back(website());
    std::string username = draw(3) == 0
                               ? words(script, 1) + std::to_string(draw(10'000))
                               : "user" + std::to_string(draw(1'000'000)) + "@mail.example";
    std::string notes;
    const std::size_t kind = draw(10);  // half without notes, a fifth over several lines
    if (kind >= 5 && kind < 7) {
      const std::size_t lines = 2 + draw(11);
      for (std::size_t i = 0; i < lines; ++i) {
        if (i > 0) notes += '\n';
        notes += words(scripts[draw(scripts.size())].data(), 2 + draw(6));
      }
    } else if (kind >= 7) {
      notes = words(script, 6 + draw(30));
      if (draw(4) == 0) notes += " \"kept offline\" \\ " + std::string(emoji[draw(emoji.size())]);
    }
    vault::VaultEntry entry = testing::vault_entry(uuid(), title, {}, username, password(), notes);
    for (const std::string& site : websites) entry.websites.emplace_back(site);
    return entry;
  }

  // `count` logins from the start of the set.
  static decltype(vault::VaultData::entries) first(std::size_t count) {
    LongTextLogins logins;
    decltype(vault::VaultData::entries) entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) entries.push_back(logins.next());
    return entries;
  }

 private:
  static constexpr std::size_t words_per_script = 8;
  using Script = std::array<std::string_view, words_per_script>;
  static constexpr std::array<Script, 9> scripts{{
      {"Überweisung", "Kontoauszüge", "réservation", "Ærøskøbing", "señal", "Bank", "cuenta",
       "Załóż"},
      {"Почта", "банк", "пароль", "Госуслуги", "магазин", "вход", "Запасные", "коды"},
      {"Τράπεζα", "κωδικός", "λογαριασμός", "Ταχυδρομείο", "είσοδος", "ασφάλεια", "κλειδί",
       "σημείωση"},
      {"البنك", "كلمة", "المرور", "حساب", "البريد", "الدخول", "رمز", "ملاحظة"},
      {"בנק", "סיסמה", "חשבון", "דואר", "כניסה", "קוד", "הערה", "אבטחה"},
      {"बैंक", "पासवर्ड", "खाता", "डाक", "प्रवेश", "कोड", "सुरक्षा", "टिप्पणी"},
      {"银行", "密码", "账户", "邮箱", "登录", "验证码", "安全问题", "备注"},
      {"メール", "パスワード", "アカウント", "銀行", "ログイン", "コード", "セキュリティ", "メモ"},
      {"ธนาคาร", "รหัสผ่าน", "บัญชี", "อีเมล", "เข้าสู่ระบบ", "รหัส", "ความปลอดภัย", "บันทึก"},
  }};
  static constexpr std::array<std::string_view, 6> emoji{"🔑",    "🏦",      "📧",
                                                         "🛒", "✈️", "👨‍👩‍👧"};

  std::size_t draw(std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_);
  }

  std::string words(const std::string_view* script, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ' ';
      text += script[draw(words_per_script)];
      if (draw(6) == 0) text += std::to_string(draw(100'000));
    }
    return text;
  }

  std::string website() {
    std::string site = draw(2) == 0 ? "https://login." : "";
    site += "service" + std::to_string(draw(100'000)) + ".example";
    site += std::to_string(draw(100)) + (draw(3) == 0 ? ".co.uk" : ".com");
    if (!site.starts_with("https")) return site;
    return site + "/account/signin?return=%2Fhome&lang=" + std::to_string(draw(100));
  }

  std::string password() {
    std::string text;
    const std::size_t length = 12 + draw(29);
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(' ' + 1 + draw(94));
    return text;
  }

  std::string uuid() {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 36; ++i) {
      text += i == 8 || i == 13 || i == 18 || i == 23 ? '-' : hex[draw(16)];
    }
    text[14] = '4';
    return text;
  }

  std::mt19937_64 random_;
};

}  // namespace ashvelins::bench
