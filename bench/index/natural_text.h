// The vocabulary of the generated vaults, shared by the generator and by the benchmarks that
// choose their queries from it: 40,000 words in rank order (common English words first, every
// English stop word among them, then made-up words of growing length), drawn with Zipf-shaped
// frequencies (rank r about 1/r), and the same for Japanese, Chinese and Korean text. The
// vocabularies do not depend on a vault's seed, so a query named by rank means the same word in
// every vault; words past the last rank are in no vault and serve as misses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/unicode.h"

namespace velloran::bench {

inline constexpr std::size_t kVocabularySize = 40000;

// Common English words, roughly by frequency.
inline constexpr std::string_view kCommonWords =
    "the of and to a in is it you that he was for on are with as i his they be at one have this from or had by not "
    "but what some we can out other were all there when up use your how said an each she which do their time if will "
    "way about many then them would write like so these her long make thing see him two has look more day could go "
    "come did number sound no most people my over know water than call first who may down side been now find any new "
    "work part take get place made live where after back little only round man year came show every good me give our "
    "under name very through just form sentence great think say help low line differ turn cause much mean before move "
    "right boy old too same tell does set three want air well also play small end put home read hand port large spell "
    "add even land here must big high such follow act why ask men change went light kind off need house picture try "
    "us again animal point mother world near build self earth father head stand own page should country found answer "
    "school grow study still learn plant cover food sun four between state keep eye never last let thought city tree "
    "cross farm hard start might story saw far sea draw left late run don while press close night real life few north "
    "open seem together next white children begin got walk example ease paper group always music those both mark "
    "often letter until mile river car feet care second book carry took science eat room friend began idea fish "
    "mountain stop once base hear horse cut sure watch color face wood main enough plain girl usual young ready above "
    "ever red list though feel talk bird soon body dog family direct pose leave song measure door product black short "
    "numeral class wind question happen complete ship area half rock order fire south problem piece told knew pass "
    "since top whole king space heard best hour better true during hundred five remember step early hold west ground "
    "interest reach fast verb sing listen six table travel less morning ten simple several vowel toward war lay "
    "against pattern slow center love person money serve appear road map rain rule govern pull cold notice voice unit "
    "power town fine certain fly fall lead cry dark machine note wait plan figure star box noun field rest correct "
    "able pound done beauty drive stood contain front teach week final gave green oh quick develop ocean warm free "
    "minute strong special mind behind clear tail produce fact street inch multiply nothing course stay wheel full "
    "force blue object decide surface deep moon island foot system busy test record boat common gold possible plane "
    "stead dry wonder laugh thousand ago ran check game shape equate hot miss brought heat snow tire bring yes distant "
    "fill east paint language among meeting project garden memory search index vault graph signal window review "
    "draft research summary budget client design release schedule report";

// English stop words that the list above may lack; they join it so that every one occurs.
inline constexpr std::string_view kMoreStopWords =
    "am aren being below doing hers herself himself itself myself nor ours ourselves theirs themselves whom yours "
    "yourself yourselves further having because into its why";

inline std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// A made-up word of `syllables` syllables.
inline std::string made_up_word(std::mt19937_64& rng, std::size_t syllables) {
  static constexpr std::string_view kOnsets[] = {"b",  "c",  "d",  "f",  "g",  "h",  "j",  "k",  "l",  "m",
                                                 "n",  "p",  "r",  "s",  "t",  "v",  "w",  "z",  "br", "cr",
                                                 "dr", "fr", "gr", "pr", "tr", "st", "sp", "sk", "bl", "cl",
                                                 "fl", "gl", "pl", "sl", "sh", "ch", "th", "qu", "y",  ""};
  static constexpr std::string_view kNuclei[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "io", "ee", "oa", "y"};
  static constexpr std::string_view kCodas[] = {"", "", "", "n", "r", "s", "t", "l", "m", "nd", "st", "rk", "ng", "x"};
  std::string w;
  for (std::size_t s = 0; s < syllables; ++s) {
    w += kOnsets[rng() % std::size(kOnsets)];
    w += kNuclei[rng() % (s == 0 ? std::size(kNuclei) : 5)];
    if (s + 1 == syllables || rng() % 4 == 0) w += kCodas[rng() % std::size(kCodas)];
  }
  return w;
}

// The words in rank order: kVocabularySize of them, then `misses` more that no vault holds.
inline std::vector<std::string> vocabulary(std::size_t misses = 0) {
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string w) {
    if (seen.insert(w).second) words.push_back(std::move(w));
  };
  for (auto& w : split_words(kCommonWords)) add(std::move(w));
  for (auto& w : split_words(kMoreStopWords)) add(std::move(w));
  std::mt19937_64 rng(0x766f6361);
  while (words.size() < kVocabularySize + misses) {
    // Rarer words are longer, as in natural text.
    const std::size_t syllables = 1 + static_cast<std::size_t>(words.size() > 1500) + rng() % 2;
    add(made_up_word(rng, syllables));
  }
  return words;
}

// Picks ranks 0..n-1 with probability proportional to 1 / (rank + 1).
class Zipf {
 public:
  explicit Zipf(std::size_t n) : cumulative_(n) {
    double sum = 0;
    for (std::size_t r = 0; r < n; ++r) cumulative_[r] = sum += 1.0 / static_cast<double>(r + 1);
  }
  std::size_t operator()(std::mt19937_64& rng) const {
    // 53 random bits as a fraction, the same on every platform.
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53 * cumulative_.back();
    return static_cast<std::size_t>(std::upper_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

// Japanese: kanji compounds, katakana words (a few loanwords first) and the particles between them.
inline constexpr std::string_view kKanji =
    "日一国会人年大十二本中長出三同時政事自行社見月分議後前民生連五発間対上部東者党地合市業内相方四定今回新場金員九入選立開"
    "手米力学問高代明実円関決子動京全目表戦経通外最言氏現理調体化田当八六約主題下首意法不来作性的要用制治度務強気小七成期"
    "公持野協取都和統以機平総加山思家話世受区領多県続進正安設保改数記院女初北午指権心界支第産結百派点教報済書府活原先共得"
    "解名交資予川向際査勝面委告軍文反元重近千考判認画海参売利組知案道信策集在件団別物側任引使求所次水半品昨論計死官増係感"
    "特情投示変打男基私各始島直両朝革価式確村提運終挙果西勢減台広容必応演電歳住争談能無再位置企真流格有疑口過局少放税検藤"
    "町常校料沢裁状工建語球営空職証土与急止送援供可役構木割聞身費付施切由説転食比難防補車優夫研収断井何南石足違消境神番規"
    "術護展態導鮮備宅害配副算視条幹独警宮究育席輸訪楽起万着乗店述残想線率病農州武声質念待試族象銀域助労例衛然早張映限親額"
    "監環験追審商葉義伝働形景落欧担好退準賞訴辺造英被株頭技低毎医復仕去姿味負閣韓渡失移差衆個門写評課末守若脳極種美岡影命"
    "含福蔵量望松非撃佐核観察整段横融型白深字答夜製票況音申様財港識注呼渉達";
inline constexpr std::string_view kKatakana =
    "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワンガギグゲゴザジズゼゾダデドバビブ"
    "ベボパピプペポ";
inline constexpr std::string_view kLoanwords = "ノート データ メモ ファイル システム リンク タグ フォルダ サーバー ユーザー";
// Words that carry the iteration mark, which belongs to the word it repeats a character of.
inline constexpr std::string_view kIterated = "様々 人々 時々 日々 色々 我々 少々 次々";
inline constexpr std::string_view kParticles = "の は を に が で と も へ から まで や";
inline constexpr std::string_view kEndings = "です ます でした ました する した";
// Chinese function words.
inline constexpr std::string_view kChineseFunction = "的 了 是 在 和 有 我们 这个 一个 不 也 就";
// Korean particles, attached to the word before them.
inline constexpr std::string_view kKoreanParticles = "은 는 이 가 을 를 에 의 와 도";

// The code points of a UTF-8 text, each as its own string.
inline std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = base::decode_utf8(text, i).length;
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

inline std::string hangul_syllable(std::mt19937_64& rng) {
  std::string s;
  base::append_utf8(s, static_cast<char32_t>(0xAC00 + rng() % 11172));
  return s;
}

struct CjkVocabulary {
  std::vector<std::string> japanese;  // content words in rank order
  std::vector<std::string> chinese;
  std::vector<std::string> korean;
};

inline constexpr std::size_t kCjkVocabularySize = 6000;

inline CjkVocabulary cjk_vocabulary() {
  CjkVocabulary v;
  std::mt19937_64 rng(0x636a6b);
  const std::vector<std::string> kanji = characters(kKanji);
  const std::vector<std::string> kana = characters(kKatakana);
  std::unordered_set<std::string> seen;
  const auto add = [&](std::vector<std::string>& to, std::string w) {
    if (seen.insert(w).second) to.push_back(std::move(w));
  };
  for (auto& w : split_words(kLoanwords)) add(v.japanese, std::move(w));
  std::size_t iterated = 0;
  const std::vector<std::string> iterated_words = split_words(kIterated);
  while (v.japanese.size() < kCjkVocabularySize) {
    // Now and then a word with the iteration mark, the rest kanji compounds and katakana words.
    if (v.japanese.size() % 40 == 20 && iterated < iterated_words.size()) {
      add(v.japanese, iterated_words[iterated++]);
    } else if (rng() % 5 == 0) {
      std::string w;
      for (std::size_t n = 3 + rng() % 3; n > 0; --n) w += kana[rng() % kana.size()];
      if (rng() % 3 == 0) w += "ー";
      add(v.japanese, std::move(w));
    } else {
      std::string w;
      for (std::size_t n = 1 + static_cast<std::size_t>(rng() % 8 != 0); n > 0; --n) w += kanji[rng() % kanji.size()];
      if (rng() % 6 == 0) w += kanji[rng() % kanji.size()];
      add(v.japanese, std::move(w));
    }
  }
  while (v.chinese.size() < kCjkVocabularySize) {
    std::string w;
    for (std::size_t n = 1 + static_cast<std::size_t>(rng() % 6 != 0); n > 0; --n) w += kanji[rng() % kanji.size()];
    add(v.chinese, std::move(w));
  }
  while (v.korean.size() < kCjkVocabularySize) {
    std::string w;
    for (std::size_t n = 2 + rng() % 2; n > 0; --n) w += hangul_syllable(rng);
    add(v.korean, std::move(w));
  }
  return v;
}

}  // namespace velloran::bench
