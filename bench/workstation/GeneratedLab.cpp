/*
 * Builds a made-up dental lab as one JSON value from a seed and a few sizes. A single random
 * generator runs through the whole build, so the same shape gives the same lab, and an added,
 * removed or moved draw changes what is drawn after it. For each case the facts that several texts
 * share are drawn first, then the files, the orders, the case text and the patient. The inner
 * texts are built with ordered keys and stored as strings, while the JSON around them holds the
 * IDs, types and lists.
 */
#include "workstation/GeneratedLab.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

namespace quorvel::bench {
namespace {

using Json = nlohmann::json;
// The host's texts keep its own key order; the bridge sorts them.
using HostJson = nlohmann::ordered_json;

// File IDs count up from here across all cases, so no two files share one. With 1,000 files in the
// first case, that case has 5000001 to 5001000 and the second starts at 5001001.
constexpr int kFirstFileId = 5000001;

// These codes go out as each file's "type" and also steer the extension, the size and the scanner
// model. The route benchmark picks scans by comparing the file type with 1, the value of kScan.
constexpr int kScan = 1;
constexpr int kPhoto = 2;
constexpr int kDocument = 3;
constexpr int kVolume = 4;

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state only steps by a constant; the shifts and multiplications scramble a copy of it. The
  // arithmetic is unsigned, so overflow wraps in a defined way and gives the same sequence
  // everywhere.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 to n-1.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  // Both ends are included: between(1, 4) is 1 + below(4), so 1 to 4. A high below low would hand
  // below() zero or less, which it cannot take.
  int between(int low, int high) { return low + below(high - low + 1); }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 up to but not
  // including 1. A share of 1.0 is therefore true every time and 0.0 false every time. One number
  // is drawn whatever the share, so a changed share does not by itself shift later draws.
  bool chance(double share) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < share; }
  // N counts every element of the array, so a string literal's closing zero byte would be among
  // the choices. The result refers into the array and must not outlive it.
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<int>(N))];
  }

 private:
  std::uint64_t state_;
};

// A Korean name part in Hangul and in Latin script.
struct NamePart {
  const char* hangul;
  const char* latin;
};

// The name, clinic and note tables hold text beyond ASCII. The JSON library's dump() throws on a
// string that is not valid UTF-8, so these literals must be compiled as UTF-8.
constexpr NamePart kKoreanFamilies[] = {
    {"김", "Kim"},  {"이", "Lee"}, {"박", "Park"}, {"최", "Choi"}, {"정", "Jung"},
    {"강", "Kang"}, {"조", "Cho"}, {"윤", "Yoon"}, {"장", "Jang"}, {"임", "Lim"}};
constexpr NamePart kKoreanGiven[] = {{"민준", "Minjun"}, {"서연", "Seoyeon"}, {"지훈", "Jihoon"},
                                     {"하은", "Haeun"},  {"도윤", "Doyun"},   {"서준", "Seojun"},
                                     {"지우", "Jiwoo"},  {"예린", "Yerin"},   {"현우", "Hyunwoo"},
                                     {"수아", "Sua"}};
constexpr const char* kLatinFamilies[] = {"Martínez", "Oliveira", "Schmidt", "O'Brien", "Dubois",
                                          "Nguyễn",   "Kowalski", "Rossi",   "Müller",  "Tanaka"};
constexpr const char* kLatinGiven[] = {"Sofía", "Lucas", "Emma",  "Liam",   "Chloé",
                                       "Minh",  "Anna",  "Marco", "Jürgen", "Yui"};

// historyFor walks this list from the front, so the order matters there; a case's current status
// is picked from the whole list on its own.
constexpr const char* kStatuses[] = {"Received", "Scanned",  "Designing",
                                     "Milling",  "Finished", "Shipped"};

struct Clinic {
  const char* name;
  const char* dentist;
  const char* phone;
  const char* address;
  const char* country;
};

constexpr Clinic kClinics[] = {
    {"연세미소치과", "최유진", "+82-2-555-0142", "서울특별시 강남구 테헤란로 152, 7층", "KR"},
    {"부산온누리치과", "김도현", "+82-51-802-3377", "부산광역시 해운대구 센텀중앙로 79", "KR"},
    {"강남바른치과", "정하늘", "+82-2-3445-0909", "서울특별시 서초구 강남대로 405", "KR"},
    {"Clínica Dental Sonrisa", "Dr. Elena Ruiz", "+34-91-555-0199",
     "Calle de Alcalá 48, 28014 Madrid", "ES"},
    {"Clínica Oliveira & Filhos", "Dr. Mariana Costa", "+351-21-555-0123",
     "Avenida da Liberdade 110, 1250-146 Lisboa", "PT"},
    {"Praxis Dr. Weber", "Dr. Jonas Weber", "+49-30-5550-1844", "Friedrichstraße 95, 10117 Berlin",
     "DE"},
};

struct Restoration {
  const char* kind;
  const char* material;
};

constexpr Restoration kRestorations[] = {{"Crown", "Zirconia"},    {"Crown", "Lithium disilicate"},
                                         {"Inlay", "Zirconia"},    {"Bridge", "Zirconia"},
                                         {"Abutment", "Titanium"}, {"Veneer", "Feldspathic"},
                                         {"Aligner", "PETG"},      {"Denture", "PMMA"},
                                         {"Night guard", "PMMA"},  {"Surgical guide", "Resin"},
                                         {"Onlay", "Gold"},        {"Coping", "CoCr"}};

constexpr const char* kShades[] = {"A1", "A2", "A3", "A3.5", "B1", "B2", "C2", "D3", "-"};

constexpr const char* kNoteSentences[] = {
    "상악 우측 제1대구치 지르코니아 크라운, 교합 간격 1.2mm 확보 요청.",
    "환자가 이갈이가 있어 교합면을 조금 더 두껍게 제작해 주세요.",
    "인접면 접촉은 약하게, 마진은 쇼울더 형태로 부탁드립니다.",
    "Please keep the emergence profile flat on the buccal side.",
    "Shade photo attached; the patient prefers a slightly brighter value than A2.",
    "Temporary crown in place since last week; check the occlusion against the opposing scan.",
    "Implant level impression with scan body, Straumann BLT RC, torque 35 Ncm.",
    "다음 주 화요일까지 시적 가능하도록 일정 조율 부탁드립니다.",
    "Retake of the lower arch requested because of a distortion near 37.",
    "상악 전치부 심미 보철, 스마일 라인 사진을 함께 확인해 주세요.",
};

constexpr const char* kTags[] = {"rush",    "implant",  "digital-denture", "remake",
                                 "aligner", "esthetic", "insurance",       "follow-up"};

constexpr const char* kScannerModels[] = {"i700", "i700 wireless", "i600", "i500"};

// A scan name of one of the kinds the bridge tells apart, or a file that is
// no scan at all.
struct FileKind {
  const char* stem;
  int type;
};

// kSessionKinds points into this table by position: 0, 1 and 6 are Maxilla, Mandible and
// Occlusion, so an entry inserted before them needs new positions there. The table has 33 entries;
// kindAt's stride of 7 works as long as that count is not a multiple of 7.
constexpr FileKind kFileKinds[] = {
    {"Maxilla", kScan},
    {"Mandible", kScan},
    {"UpperJaw", kScan},
    {"LowerJaw", kScan},
    {"Upper_Jaw", kScan},
    {"Lower_Jaw", kScan},
    {"Occlusion", kScan},
    {"Bite", kScan},
    {"PreOperationMaxilla", kScan},
    {"PreOperationMandible", kScan},
    {"Maxillary", kScan},
    {"Mandibular", kScan},
    {"Maxilla-Situ", kScan},
    {"Mandible_Situ", kScan},
    {"UpperJaw_Situ", kScan},
    {"LowerJaw-Situ", kScan},
    {"Occlusion_2nd", kScan},
    {"Occlusion_Second", kScan},
    {"occlusion_secondary", kScan},
    {"Maxilla_Dynamic", kScan},
    {"UpperJaw_Dynamic", kScan},
    {"upper_jaw_dynamic", kScan},
    {"Mandible_Dynamic", kScan},
    {"LowerJaw_Dynamic", kScan},
    {"lower_jaw_dynamic", kScan},
    {"Maxilla_Free", kScan},
    {"Mandible-Movement", kScan},
    {"ScanBody_36", kScan},
    {"IntraoralPhoto_Front", kPhoto},
    {"Smile_Front", kPhoto},
    {"Prescription", kDocument},
    {"ImplantPlan", kDocument},
    {"CBCT_Volume", kVolume},
};

// The kinds a small case starts with, as a scanner session leaves them.
constexpr int kSessionKinds[] = {0, 1, 6};

const char* extensionFor(const FileKind& kind, Random& random) {
  // ".stl" is listed twice to give it two chances in four. The array is local, but the caller gets
  // a copy of the pointer to a literal, which stays valid after the return.
  constexpr const char* kMeshExtensions[] = {".stl", ".stl", ".ply", ".obj"};
  switch (kind.type) {
    case kScan:
      return random.pick(kMeshExtensions);
    case kPhoto:
      return random.chance(0.5) ? ".png" : ".jpg";
    case kDocument:
      return ".pdf";
    default:
      return ".dcm";
  }
}

std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02d", value);
  return text;
}

// The year is not padded, so it needs four digits: callers cut the date out of a timestamp as its
// first 10 characters.
std::string isoDate(int year, int month, int day) {
  return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
}

// Every draw is a statement of its own: the order in which the operands of
// one expression are evaluated is unspecified, and the lab must not change
// with the compiler.
std::string randomDate(Random& random, int firstYear, int lastYear) {
  const int year = random.between(firstYear, lastYear);
  const int month = random.between(1, 12);
  // Stopping at 28 makes every drawn date valid in every month, February included, without a
  // calendar.
  const int day = random.between(1, 28);
  return isoDate(year, month, day);
}

std::string randomTime(Random& random, const std::string& date) {
  const int hour = random.between(8, 19);
  const int minute = random.below(60);
  const int second = random.below(60);
  return date + "T" + twoDigits(hour) + ":" + twoDigits(minute) + ":" + twoDigits(second);
}

// Indexes with below(16) rather than pick(), because kHex has 17 elements with its closing zero
// byte.
std::string hexDigits(Random& random, int count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < count; ++i) text += kHex[random.below(16)];
  return text;
}

struct Person {
  std::string name;       // as the lab writes it
  std::string nameLatin;  // in Latin script
  std::string lastName;
  std::string firstName;
};

// The Korean branch writes the family name first and without a space, and takes the Latin form
// from the same table row so that the two match. The other branch puts the given name first and
// uses one spelling, accents included, for both forms.
Person personFor(Random& random) {
  Person person;
  if (random.chance(0.5)) {
    const NamePart& family = random.pick(kKoreanFamilies);
    const NamePart& given = random.pick(kKoreanGiven);
    person.name = std::string(family.hangul) + given.hangul;
    person.nameLatin = std::string(family.latin) + " " + given.latin;
    person.lastName = family.hangul;
    person.firstName = given.hangul;
  } else {
    person.firstName = random.pick(kLatinGiven);
    person.lastName = random.pick(kLatinFamilies);
    person.name = person.firstName + " " + person.lastName;
    person.nameLatin = person.name;
  }
  return person;
}

// What the case, file and patient texts have in common. It is drawn once per case and passed
// along, so the IDs, name and dates agree wherever they are repeated.
struct CaseFacts {
  int id = 0;
  int patientId = 0;
  Person patient;
  std::string created;
  std::string gender;
  std::string birthDate;
  std::string chartNumber;
};

constexpr const char* kStaff[] = {"한지민", "Daniel Seo", "오세훈", "Ana Lima"};

// The case's status changes, as the lab's software records them.
HostJson historyFor(Random& random, const CaseFacts& facts) {
  HostJson history = HostJson::array();
  // At most four steps, which read kStatuses[0] to kStatuses[3]; the upper bound must not pass the
  // six statuses.
  const int steps = random.between(2, 4);
  for (int i = 0; i < steps; ++i) {
    // The elements of a braced list are evaluated from left to right, so the time is drawn before
    // the staff member with every compiler. The same holds for the other braced lists here that
    // draw.
    history.push_back({{"Date", randomTime(random, facts.created.substr(0, 10))},
                       {"Status", kStatuses[i]},
                       {"By", random.pick(kStaff)}});
  }
  return history;
}

// Takes over `orders`: the list is moved into the case text, so the caller must copy whatever it
// still needs beforehand. It must hold at least one order, because the case name is made from the
// first.
HostJson caseDocument(Random& random, const CaseFacts& facts, int fileCount, HostJson& orders) {
  const Clinic& clinic = random.pick(kClinics);
  const std::string scanDate = facts.created.substr(0, 10);
  std::string notes = random.pick(kNoteSentences);
  notes += " ";
  notes += random.pick(kNoteSentences);

  HostJson info;
  info["CaseItemID"] = facts.id;
  info["CaseNumber"] = "QL-" + facts.created.substr(0, 4) + "-" + std::to_string(facts.id);
  info["CaseName"] = facts.patient.name + " " + orders[0]["Restoration"].get<std::string>() + " #" +
                     std::to_string(orders[0]["Tooth"].get<int>());
  info["Status"] = random.pick(kStatuses);
  info["Priority"] = random.chance(0.15) ? "Rush" : "Normal";
  info["CreatedDate"] = facts.created;
  info["ModifiedDate"] = randomTime(random, scanDate);
  info["ScanDate"] = scanDate;
  info["DueDate"] = randomDate(random, 2024, 2025);
  info["PatientID"] = facts.patientId;
  info["PatientName"] = facts.patient.name;
  info["Patient"] = {{"PatientID", facts.patientId},
                     {"PatientName", facts.patient.name},
                     {"PatientNameLatin", facts.patient.nameLatin},
                     {"Gender", facts.gender},
                     {"BirthDate", facts.birthDate},
                     {"ChartNumber", facts.chartNumber}};
  info["Clinic"] = {{"ClinicName", clinic.name},
                    {"DentistName", clinic.dentist},
                    {"Phone", clinic.phone},
                    {"Address", clinic.address},
                    {"Country", clinic.country}};
  info["Lab"] = {{"LabName", "서울치과기공소"},
                 {"Technician", random.chance(0.5) ? "한지민" : "Daniel Seo"},
                 {"Workstation", "LAB-WS-0" + std::to_string(random.between(1, 4))}};
  info["Scanner"] = {{"Model", random.pick(kScannerModels)},
                     {"SerialNumber", "MD" + hexDigits(random, 10)},
                     {"SoftwareVersion", "3.4." + std::to_string(random.between(0, 9))}};
  // Has to come after the case name, which reads orders[0]; the move leaves the caller's value
  // null.
  info["Orders"] = std::move(orders);
  info["History"] = historyFor(random, facts);
  // Two plain strings become a JSON array; the library makes an object only of a list whose
  // elements are all pairs that start with a string. Both picks may give the same tag.
  info["Tags"] = {random.pick(kTags), random.pick(kTags)};
  info["Notes"] = std::move(notes);
  info["FileCount"] = fileCount;
  info["IsArchived"] = false;
  info["Version"] = random.between(1, 6);
  return info;
}

HostJson ordersFor(Random& random) {
  HostJson orders = HostJson::array();
  // At least one order, as caseDocument relies on a first one.
  const int count = random.between(1, 4);
  const int quadrant = random.between(1, 4);
  int tooth = 10 * quadrant + random.between(1, 6);
  // The orders of a case lie on consecutive numbers: quadrant 2, a start of 3 and three orders
  // give 23, 24 and 25.
  for (int i = 0; i < count; ++i, ++tooth) {
    const Restoration& restoration = random.pick(kRestorations);
    orders.push_back({{"Tooth", tooth},
                      {"Restoration", restoration.kind},
                      {"Material", restoration.material},
                      {"Shade", random.pick(kShades)}});
  }
  return orders;
}

// The kind of the file at `index` of a case of `count` files. A small case is
// one scanner session (upper jaw, lower jaw, bite) and extras of distinct
// kinds from `offset` on; a large one repeats every kind, visit after visit.
const FileKind& kindAt(int index, int count, int offset) {
  constexpr int kSessionSize = sizeof(kSessionKinds) / sizeof(kSessionKinds[0]);
  constexpr int kKindCount = sizeof(kFileKinds) / sizeof(kFileKinds[0]);
  constexpr int kStride = 7;  // coprime to the number of kinds: no kind twice
  // More files than kinds cannot all differ, so the table is repeated in order: file 40 of a large
  // case is kind 40 % 33 = 7, Bite.
  if (count > kKindCount) return kFileKinds[index % kKindCount];
  if (index < kSessionSize) return kFileKinds[kSessionKinds[index]];
  int extra = index - kSessionSize;
  // Walks the table in strides from `offset`, skips the session's kinds and counts `extra` down on
  // the others. With offset 0 and index 4, extra is 1: kind 0 is skipped, 7 uses up the count and
  // 14, UpperJaw_Situ, is returned. The loop ends because count is at most 33 here, so extra is at
  // most 29, and 30 kinds lie outside the session.
  for (int step = 0;; ++step) {
    const int kind = (offset + kStride * step) % kKindCount;
    bool inSession = false;
    for (const int sessionKind : kSessionKinds) inSession = inSession || kind == sessionKind;
    if (inSession) continue;
    if (extra-- == 0) return kFileKinds[kind];
  }
}

Json fileEntry(Random& random, const CaseFacts& facts, int fileId, int index, int count,
               int kindOffset, double presentShare) {
  constexpr int kKindCount = sizeof(kFileKinds) / sizeof(kFileKinds[0]);
  const FileKind& kind = kindAt(index, count, kindOffset);
  // Files of a large case come from many visits; each visit repeats the kinds.
  std::string stem = kind.stem;
  // The visit number keeps file names, and so paths, apart within a large case: file 40 is in
  // visit 1000 + 40 / 33 = 1001 and its name starts with "Visit1001_Bite".
  if (count > kKindCount) stem = "Visit" + std::to_string(1000 + index / kKindCount) + "_" + stem;
  const std::string fileName = stem + extensionFor(kind, random);
  const bool uploaded = random.chance(0.92);
  // Volumes take 96,000,000 to 99,999,999 bytes. Of the other files about 2 in 100 are empty and
  // the rest take 150,000 to 25,149,999. The number of draws depends on the branch, so a changed
  // kind shifts everything drawn later.
  const long long size = kind.type == kVolume ? 96000000LL + random.below(4000000)
                         : random.chance(0.02)
                             ? 0
                             : 150000LL + static_cast<long long>(random.below(25000000));

  HostJson info;
  info["CaseItemFileID"] = fileId;
  info["CaseItemID"] = facts.id;
  info["FileName"] = fileName;
  info["DisplayName"] =
      random.chance(0.1) ? std::string("스캔 ") + std::to_string(index + 1) : stem;
  info["FileFullPath"] = "${STORAGE}/" + std::to_string(facts.id) + "/" + fileName;
  // An uploaded file gets 2, any other 0 or 1. The route benchmark counts a file as ready only
  // with status 2 and a size above zero, so a lab of some size has files of both sorts.
  info["UploadStatus"] = uploaded ? 2 : random.below(2);
  info["FileSizeInByte"] = size;
  info["CreatedDate"] = facts.created;
  info["ModifiedDate"] = facts.created;
  info["MD5"] = hexDigits(random, 32);
  info["ScannerModel"] = kind.type == kScan ? random.pick(kScannerModels) : "";
  info["Version"] = 1;
  info["IsDeleted"] = false;

  // The info goes in as dumped text, since as a nested Json object its keys would be sorted.
  return Json{{"id", fileId},
              {"type", kind.type},
              {"info", info.dump()},
              {"present", random.chance(presentShare)}};
}

}  // namespace

// Reads the default first ID, so it fits only a lab whose shape leaves firstCaseId unchanged.
int generatedCaseId(int index) { return LabShape().firstCaseId + index; }

// Each case is drawn completely before the next, and the case count enters no draw, so a larger
// count only appends cases and patients. A different file count in one case changes that case's
// orders and texts and all later cases. With zero cases both lists are empty.
Json generateWorkstation(const LabShape& shape) {
  Random random(shape.seed);
  Json cases = Json::array();
  Json patients = Json::array();
  int nextFileId = kFirstFileId;

  for (int c = 0; c < shape.cases; ++c) {
    CaseFacts facts;
    facts.id = shape.firstCaseId + c;
    // Case and patient numbers advance together, so a client can work out the patient's ID from
    // the case's index, as the mixed-request benchmark does.
    facts.patientId = shape.firstPatientId + c;
    facts.patient = personFor(random);
    facts.created = randomTime(random, randomDate(random, 2023, 2024));
    facts.gender = random.chance(0.5) ? "Female" : "Male";
    facts.birthDate = randomDate(random, 1940, 2010);
    const int chartSeries = random.between(2000, 2499);
    facts.chartNumber =
        "SDL-" + std::to_string(chartSeries) + "-" + std::to_string(1000 + random.below(9000));

    // The first cases take their sizes from largeCaseFiles, one each, and the rest get
    // filesPerCase: with sizes 1000 and 10000, case 0 has 1,000 files, case 1 has 10,000 and case
    // 2 the usual number.
    const int fileCount = static_cast<std::size_t>(c) < shape.largeCaseFiles.size()
                              ? shape.largeCaseFiles[static_cast<std::size_t>(c)]
                              : shape.filesPerCase;
    const int kindOffset = random.below(static_cast<int>(std::size(kFileKinds)));
    Json files = Json::array();
    for (int f = 0; f < fileCount; ++f) {
      files.push_back(
          fileEntry(random, facts, nextFileId++, f, fileCount, kindOffset, shape.presentShare));
    }
    HostJson orders = ordersFor(random);
    // Copies the orders and must stay ahead of caseDocument, which moves them away; afterwards
    // "Items" would be null.
    HostJson form = {{"CaseItemID", facts.id}, {"Items", orders}};
    const HostJson info = caseDocument(random, facts, fileCount, orders);
    Json bridges = Json::array();
    // The braces make one inner array, so "bridges" is a list of lists: [[44,45,46]] for about one
    // case in five, otherwise empty.
    if (random.chance(0.2)) bridges.push_back({44, 45, 46});

    cases.push_back({{"id", facts.id},
                     {"info", info.dump()},
                     {"form", form.dump()},
                     {"bridges", bridges},
                     {"files", std::move(files)}});
    patients.push_back({{"id", facts.patientId},
                        {"info", HostJson{{"PatientID", facts.patientId},
                                          {"PatientName", facts.patient.name},
                                          {"LastName", facts.patient.lastName},
                                          {"FirstName", facts.patient.firstName},
                                          {"Gender", facts.gender},
                                          {"BirthDate", facts.birthDate},
                                          {"ChartNumber", facts.chartNumber}}
                                     .dump()}});
  }

  Json workstation = {
      {"information", HostJson{{"ProductName", "Medit Link"},
                               {"Version", "3.4.2"},
                               {"Build", "3.4.2.182"},
                               {"AddinSdkVersion", "1.14.0.20"},
                               {"HostName", "LAB-WS-01"},
                               {"LabName", "서울치과기공소"},
                               {"StoragePath", "${STORAGE}"}}
                          .dump()},
      {"language", "ko-KR"},
      {"cases", std::move(cases)},
      {"patients", std::move(patients)},
      {"callLatencyMs", shape.callLatencyMs},
  };
  // Names the first case as the open one; without cases the key is left out rather than pointing
  // to an ID that does not exist.
  if (shape.cases > 0) workstation["currentCase"] = shape.firstCaseId;
  return workstation;
}

}  // namespace quorvel::bench
