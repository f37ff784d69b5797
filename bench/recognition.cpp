// Recognition: pages per minute and character accuracy of the server's
// engine (libFREngine.so through VImageRecognition, the 17 % rule and all)
// on pages drawn from known Russian and English text at 300 dpi, beside the
// bare Tesseract command-line tool on the same images in the same run.
// Goals: the same accuracy, and at most 1.2x the bare tool's time per page.
//
//   bench_recognition [rounds]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/background/ScanPages.h"
#include "BenchTempFolder.h"
#include "LoadAverage.h"
#include "background/VImageRecognition.h"
#include "background/VRecognitionEngine.h"
#include "base/VEventHandler.h"
#include "platform/CodePage.h"

namespace {

// Windows-1251, as every literal of the server.
const std::vector<std::vector<std::string>> kPages = {
    {"Договор поставки оборудования заключен между поставщиком и покупателем.",
     "The supplier delivers the equipment within thirty days of payment.",
     "Стороны подписали акт приемки без замечаний."},
    {"Приказ о назначении ответственного за архив документов.",
     "All incoming letters are registered on the day they arrive.",
     "Контроль исполнения возложить на заместителя директора."},
    {"Счет на оплату услуг связи за ноябрь текущего года.",
     "Invoice number 2417 is due before the end of the month.",
     "Просим подтвердить получение настоящего письма."},
};

// Removes spaces, tabs, carriage returns, line feeds and form feeds, so accuracy counts only
// characters and ignores how the engine or the tool breaks lines; for example "a b\n" becomes
// "ab".
std::string Compact(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != '\f') out += c;
  return out;
}

// Edit distance (insertions, deletions, substitutions) kept in one row: after pass i, row[j] is
// the distance between the first i bytes of a and the first j of b. For example, "cat" and "cut"
// give 1.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag keeps the previous pass's row[j-1] before it is overwritten, which the substitution
    // case needs.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      // The three options, in order: delete a[i-1] (from above), insert b[j-1] (from the left), or
      // substitute, which costs nothing when the bytes match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// One minus the edit distance over the truth's compacted length. A 50-character truth with 2 edits
// gives 0.96. Output much longer than the truth can push it below zero.
double Accuracy(const std::string& truth, const std::string& got) {
  const std::string t = Compact(truth), g = Compact(got);
  return 1.0 - static_cast<double>(Distance(t, g)) / static_cast<double>(t.size());
}

// Reads the file as raw bytes. A file that cannot be opened yields empty text, which Accuracy
// scores as 0.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses the steady clock, so changes to the wall clock during a round do not distort the timings.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Drops every log record, so the engine's messages do not mix with the printed rounds.
class QuietLog : public VEventHandler {
 public:
  void HandleEvent(const VLogRecord&) override {}
};

// Takes its argument by value, so sorting leaves the caller's vector in run order. With an even
// count it picks the upper middle: {1,2,3,4} gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for text that is not a number, and the max raises that to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string folder = BenchTempFolder("dksrv-bench-recognition");
  std::vector<std::string> images, truths;
  for (size_t i = 0; i < kPages.size(); ++i) {
    images.push_back(folder + "/page" + std::to_string(i + 1) + ".png");
    std::string truth;
    // The truth joins the lines with no separator, which is harmless because Compact removes
    // whitespace from both sides anyway.
    for (const std::string& line : kPages[i]) truth += line;
    truths.push_back(truth);
    if (!ScanPages::Write(images.back(), {ScanPages::Draw(kPages[i])})) {
      std::printf("cannot draw the pages (is fonts-dejavu-core installed?)\n");
      return 1;
    }
  }
  VRecognitionEngine engine(std::string(DKSRV_BINARY_DIR) + "/server");
  if (!engine.LoadRecognitionEngine()) {
    std::printf("the engine library is not built\n");
    return 1;
  }
  QuietLog log;
  std::vector<double> serverPage, barePage, serverAcc, bareAcc;
  for (int r = 0; r < rounds; ++r) {
    double accServer = 0, accBare = 0;
    auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < images.size(); ++i) {
      VRecognitionEngine::Use use(engine);
      const std::string out = images[i] + ".txt";
      VImageRecognition::RecognizeImageFile(*use, images[i], FREngine::kExportText, out, folder + "/recogTmp", log);
      accServer += Accuracy(truths[i], ReadAll(out));
    }
    // The time per page covers the whole loop, including reading the output and scoring it,
    // divided by the number of pages.
    serverPage.push_back(Seconds(started) / static_cast<double>(images.size()));
    started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < images.size(); ++i) {
      // The tool on one thread too, as the engine runs.
      const std::string base = images[i] + ".bare";
      // Tesseract appends ".txt" to the output base it is given, which is why the text is read
      // from base + ".txt" below.
      const std::string command =
          "OMP_THREAD_LIMIT=1 tesseract '" + images[i] + "' '" + base + "' -l rus+eng >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) {
        std::printf("the tesseract tool failed (is tesseract-ocr installed?)\n");
        return 1;
      }
      // The tool writes UTF-8, so its text is converted to Windows-1251 to match the encoding of
      // the truths.
      accBare += Accuracy(truths[i], Utf8ToWin1251(ReadAll(base + ".txt")));
    }
    barePage.push_back(Seconds(started) / static_cast<double>(images.size()));
    serverAcc.push_back(accServer / static_cast<double>(images.size()));
    bareAcc.push_back(accBare / static_cast<double>(images.size()));
    std::printf("round %d: server %.3f s/page, accuracy %.4f; bare tool %.3f s/page, accuracy %.4f (load %s)\n", r + 1,
                serverPage.back(), serverAcc.back(), barePage.back(), bareAcc.back(), LoadAverage().c_str());
  }
  // Ratio of medians: a server median of 1.8 s against a bare median of 1.5 s gives 1.2, which
  // counts as met. The bare tool's 1.5 s is 40 pages per minute.
  const double ratio = Median(serverPage) / Median(barePage);
  std::printf("pages per minute: server %.1f, bare tool %.1f\n", 60.0 / Median(serverPage), 60.0 / Median(barePage));
  std::printf("time per page: %.2fx the bare tool (goal <= 1.2: %s)\n", ratio, ratio <= 1.2 ? "met" : "MISSED");
  // Met when the server's median accuracy is at least the bare tool's, so higher accuracy also
  // passes.
  std::printf("character accuracy: server %.4f, bare tool %.4f (goal: equal: %s)\n", Median(serverAcc),
              Median(bareAcc), Median(serverAcc) >= Median(bareAcc) ? "met" : "MISSED");
  engine.UnloadRecognitionEngine();
  return 0;
}
