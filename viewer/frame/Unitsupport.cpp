/*
 * Gathers a problem report and the sender's details in a non-modal window and passes them to
 * FormMain as a support mail. The constructor builds the fields, lets FormCreate fill them from
 * the settings, and only then connects the handlers that write changes of country, company, reply
 * address and name straight back. The country is stored as a position in the sorted list built
 * from CountryTable, not as a name. The problem text and the camera checkbox are not stored.
 */
#include "viewer/frame/Unitsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <algorithm>
#include <iterator>

#include "viewer/frame/Unitmain.h"
#include "viewer/frame/Unitregistry.h"

TFormCountrySelection* FormCountrySelection = nullptr;

// United States first, then the countries and regions, the United States'
// states and territories, the Canadian and the Australian ones; an empty
// name ends the table.
const char* const CountryTable[CountryTableSize] = {
    "United States",
    "Albania",
    "Andorra",
    "Angola",
    "Anguilla",
    "Antarctica",
    "Antigua and Barbuda",
    "Argentina",
    "Armenia",
    "Aruba",
    "Australia",
    "Austria",
    "Bahamas, The",
    "Bahrain",
    "Bangladesh",
    "Barbados",
    "Belarus",
    "Belgium",
    "Belize",
    "Benin",
    "Bermuda",
    "Bhutan",
    "Bolivia",
    "Botswana",
    "Bouvet Island",
    "Brazil",
    "British Indian Ocean Territory",
    "British Virgin Islands",
    "Brunei Darussalam",
    "Burkina Faso",
    "Cameroon",
    "Canada",
    "Cape Verde",
    "Cayman Islands",
    "Central African Republic",
    "Chile",
    "China, PR",
    "Christmas Island",
    "Cocos (Keeling) Islands",
    "Colombia",
    "Comoros",
    "Congo, DR",
    "Congo",
    "Cook Islands",
    "Costa Rica",
    "Cote D'ivoire",
    "Croatia",
    "Cyprus",
    "Czech Republic",
    "Denmark",
    "Djibouti",
    "Dominica",
    "Dominican Republic",
    "Ecuador",
    "Egypt",
    "El Salvador",
    "England",
    "Equatorial Guinea",
    "Eritrea",
    "Estonia",
    "Ethiopia",
    "Faeroe Islands",
    "Falkland Islands",
    "Fiji",
    "Finland",
    "France",
    "French Guiana",
    "French Polynesia",
    "French Southern and Antartic Lands",
    "Gabon",
    "Germany",
    "Gibraltar",
    "Greece",
    "Greenland",
    "Grenada",
    "Guadeloupe",
    "Guatemala",
    "Guernsey Channel Islands Great Britain",
    "Guinea",
    "Guinea-Bissau",
    "Guyana",
    "Haiti",
    "Heard Islands and Mcdonald Islands",
    "Honduras",
    "Hong Kong",
    "Hungary",
    "Iceland",
    "India",
    "Indonesia",
    "Ireland",
    "Isle of Man",
    "Israel",
    "Italy",
    "Jamaica",
    "Japan",
    "Jersey Channel Islands Great Britain",
    "Jordan",
    "Kenya",
    "Korea",
    "Kuwait",
    "Laos",
    "Latvia",
    "Lebanon",
    "Lesotho",
    "Liechtenstein",
    "Lithuania",
    "Luxembourg",
    "Macau",
    "Madagascar",
    "Malawi",
    "Malaysia",
    "Maldives",
    "Mali",
    "Malta",
    "Martinique",
    "Mauritania",
    "Mauritius",
    "Mayotte",
    "Monaco",
    "Mongolia",
    "Montserrat",
    "Mozambique",
    "Myanmar",
    "Namibia",
    "Nauru",
    "Nepal",
    "Netherlands Antilles",
    "Netherland",
    "New Caledonia",
    "New Zealand",
    "Nicaragua",
    "Niue",
    "Northern Ireland",
    "Norway",
    "Oman",
    "Panama, Republic of",
    "Papua New Guinea",
    "Paraguay",
    "Peru",
    "Philippines",
    "Pitcairn Islands",
    "Poland",
    "Portugal",
    "Qatar",
    "Reunion",
    "Romania",
    "Russia",
    "Rwanda",
    "Saint Helena",
    "Saint Kitts and Nevis",
    "Saint Lucia",
    "Saint Pierre and Miquelon",
    "San Marino",
    "Sao Tome and Principe",
    "Saudi Arabia",
    "Scotland",
    "Senegal",
    "Seychelles",
    "Singapore, Republic of",
    "Slovakia",
    "Slovenia",
    "Solomon Islands",
    "South Africa",
    "Spain",
    "Sri Lanka",
    "St Vincent and The Grenadines",
    "Sudan",
    "Suriname",
    "Swaziland",
    "Sweden",
    "Switzerland",
    "Syria",
    "Taiwan",
    "Tajikistan",
    "Tanzania",
    "Thailand",
    "Togo",
    "Tokelau",
    "Tonga",
    "Trinidad and Tobago",
    "Turkey",
    "Turks and Caicos Islands",
    "Tuvalu",
    "Uganda",
    "Ukraine",
    "United Arab Emirates",
    "United States",
    "United States Minor Outlying Islands",
    "Uruguay",
    "Uzbekistan",
    "Vanuatu",
    "Vatican City",
    "Venezuela",
    "Vietnam",
    "Wales",
    "Wallis and Futuna",
    "Western Sahara",
    "Yemen",
    "Zambia",
    "Zimbabwe",
    "Arizona (AZ)",
    "Arkansas (AR)",
    "California (CA)",
    "Colorado (CO)",
    "Connecticut (CT)",
    "Delaware (DE)",
    "District of Columbia (DC)",
    "Federation of Micronesia (FM)",
    "Florida (FL)",
    "Georgia (GA)",
    "Guam (GU)",
    "Hawaii (HI)",
    "Idaho (ID)",
    "Illinois (IL)",
    "Indiana (IN)",
    "Iowa (IA)",
    "Kansas (KS)",
    "Kentucky (KY)",
    "Louisiana (LA)",
    "Maine (ME)",
    "Marshall Islands (MH)",
    "Maryland (MD)",
    "Massachusetts (MA)",
    "Michigan (MI)",
    "Minnesota (MN)",
    "Mississippi (MS)",
    "Missouri (MO)",
    "Montana (MT)",
    "Nebraska (NE)",
    "Nevada (NV)",
    "New Hampshire (NH)",
    "New Jersey (NJ)",
    "New Mexico (NM)",
    "New York (NY)",
    "North Carolina (NC)",
    "North Dakota (ND)",
    "Northern Mariana Islands (MP)",
    "Ohio (OH)",
    "Oklahoma (OK)",
    "Oregon (OR)",
    "Palau (PW)",
    "Pennsylvania (PA)",
    "Puerto Rico (PR)",
    "Rhode Island (RI)",
    "South Carolina (SC)",
    "South Dakota (SD)",
    "Tennessee (TN)",
    "Texas (TX)",
    "Utah (UT)",
    "Vermont (VT)",
    "Virgin Islands (VI)",
    "Virginia (VA)",
    "Washington (WA)",
    "West Virginia (WV)",
    "Wisconsin (WI)",
    "Wyoming (WY)",
    "Alberta (AB)",
    "British Columbia (BC)",
    "Manitoba (MB)",
    "New Brunswick (NB)",
    "Newfoundland (NL)",
    "Northwest Territories (NT)",
    "Nova Scotia (NS)",
    "Nunavut (NU)",
    "Ontario (ON)",
    "Prince Edward Island (PE)",
    "Quebec (QC)",
    "Saskatchewan (SK)",
    "Yukon Territory (YT)",
    "Queensland (QLD)",
    "New South Wales (NSW)",
    "Victoria (VIC)",
    "Tasmania (TAS)",
    "South Australia (SA)",
    "Western Australia (WA)",
    "Northern Territory (NT)",
    "",
};

// Positions in the returned list are what UserCountry stores, so adding, removing or renaming a
// table entry can make an already saved number point at a different name. Duplicates are kept:
// "United States" heads the table and occurs again among the countries, so it appears twice in a
// row here.
std::vector<std::string> SortedCountryNames() {
  std::vector<std::string> names;
  // The walk ends at the first empty string, not at CountryTableSize, so an empty name placed
  // earlier would cut off everything after it, and without the end marker it would run past the
  // array.
  for (const char* const* name = CountryTable; **name; ++name) names.emplace_back(*name);
  // Sorted as a sorted list box sorts: letter case does not count.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    // A shorter name goes before a longer one that begins with it, so "Congo" comes before "Congo,
    // DR" although the table has them the other way round. States and provinces mix with the
    // countries: "Alberta (AB)" lands right after "Albania".
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b),
                            Qt::CaseInsensitive) < 0;
  });
  return names;
}

TFormCountrySelection::TFormCountrySelection(QWidget* parent) : QWidget(parent, Qt::Tool) {
  setObjectName("FormCountrySelection");
  setWindowTitle("Support");
  resize(380, 430);

  auto label = [this](const char* text) { return new QLabel(text, this); };
  MemoProblem = new QPlainTextEdit(this);
  MemoProblem->setObjectName("MemoProblem");
  EditCompany = new QLineEdit(this);
  EditCompany->setObjectName("EditCompany");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  EditReplyTo = new QLineEdit(this);
  EditReplyTo->setObjectName("EditReplyTo");
  CheckIncludeCameraInformation = new QCheckBox("Include camera information", this);
  CheckIncludeCameraInformation->setObjectName("CheckIncludeCameraInformation");
  CheckIncludeCameraInformation->setChecked(true);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName("ComboBox1");
  // Editable, so that a place missing from the list can still be typed and sent.
  ComboBox1->setEditable(true);
  // Without NoInsert, pressing Return on an unknown text would add it to the list, and the stored
  // positions could no longer match SortedCountryNames.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setMaxVisibleItems(16);
  BitBtn1 = new QPushButton("Send", this);
  BitBtn1->setObjectName("BitBtn1");

  auto* layout = new QGridLayout(this);
  layout->addWidget(label("Describe problem here:"), 0, 0, 1, 2);
  layout->addWidget(MemoProblem, 1, 0, 1, 2);
  layout->addWidget(label("Company/Institution:"), 2, 0);
  layout->addWidget(label("Country/State:"), 2, 1);
  layout->addWidget(EditCompany, 3, 0);
  layout->addWidget(ComboBox1, 3, 1);
  layout->addWidget(label("Name:"), 4, 0);
  layout->addWidget(label("Send email reply to:"), 4, 1);
  layout->addWidget(Edit1, 5, 0);
  layout->addWidget(EditReplyTo, 5, 1);
  layout->addWidget(CheckIncludeCameraInformation, 6, 0);
  layout->addWidget(BitBtn1, 6, 1, Qt::AlignRight);
  layout->setRowStretch(1, 1);

  FormCreate();

  // Connected after the fields are filled, so that filling writes nothing.
  QObject::connect(ComboBox1, &QComboBox::currentIndexChanged, [this] { ComboBox1Change(); });
  // Typing can alter the text without changing the current index, so both signals are needed. One
  // choice may raise both; the handler works from the present state, so the repeat stores the same
  // position.
  QObject::connect(ComboBox1, &QComboBox::editTextChanged, [this] { ComboBox1Change(); });
  QObject::connect(EditCompany, &QLineEdit::textChanged, [this] { EditCompanyChange(); });
  QObject::connect(EditReplyTo, &QLineEdit::textChanged, [this] { EditReplyToChange(); });
  QObject::connect(Edit1, &QLineEdit::textChanged, [this] { Edit1Change(); });
  QObject::connect(BitBtn1, &QPushButton::clicked, [this] { BitBtn1Click(); });
}

// Has to run before the handlers are connected: clearing the list and adding the first name both
// change the selection, which would overwrite UserCountry before it is read below.
void TFormCountrySelection::FormCreate() {
  ComboBox1->clear();
  for (const std::string& name : SortedCountryNames())
    ComboBox1->addItem(QString::fromStdString(name));
  // The default 0 is the first sorted name, "Albania", and not the "United States" that heads the
  // table.
  const int index = TFormRegistry::ReadIntegerDef("UserCountry", 0);
  // A box that was empty selects its first item as it is filled, so having no country has to be
  // set explicitly. A stored -1, left by a text that named no item, and a position past the end
  // both become -1, which leaves the field blank.
  ComboBox1->setCurrentIndex(index >= 0 && index < ComboBox1->count() ? index : -1);
  EditCompany->setText(QString::fromStdString(TFormRegistry::ReadString("UserCompany")));
  EditReplyTo->setText(QString::fromStdString(TFormRegistry::ReadString("UserReplyTo")));
  Edit1->setText(QString::fromStdString(TFormRegistry::ReadString("UserName")));
  MemoProblem->clear();
}

int TFormCountrySelection::SelectedCountryIndex() const {
  // A typed text selects the item it names exactly, else none.
  const QString text = ComboBox1->currentText();
  const int current = ComboBox1->currentIndex();
  // Trying the current item first matters for duplicates: with the second "United States"
  // selected, findText alone would return the first. The text has to be compared as well, because
  // typing may leave the old index in place; "canada" equals no item and gives -1.
  if (current >= 0 && ComboBox1->itemText(current) == text) return current;
  return ComboBox1->findText(text, Qt::MatchExactly);
}

// A text that is no item stores -1, so a half-typed name does too. Free text is therefore not
// there when the window is next built, though it still goes into the mail.
void TFormCountrySelection::ComboBox1Change() {
  TFormRegistry::WriteInteger("UserCountry", SelectedCountryIndex());
}

void TFormCountrySelection::EditCompanyChange() {
  TFormRegistry::WriteString("UserCompany", EditCompany->text().toStdString());
}

void TFormCountrySelection::EditReplyToChange() {
  TFormRegistry::WriteString("UserReplyTo", EditReplyTo->text().toStdString());
}

void TFormCountrySelection::Edit1Change() {
  TFormRegistry::WriteString("UserName", Edit1->text().toStdString());
}

// The recipient is looked up at every send, so a changed setting counts without rebuilding the
// window. The country goes out as the shown text rather than its position, which keeps a typed
// place outside the list. Without a main window no mail is composed and the window just hides.
void TFormCountrySelection::BitBtn1Click() {
  // The field texts are all passed as strings, so the compiler would not notice two of them
  // swapped; the order is recipient, country, name, reply address, company, problem.
  if (FormMain)
    FormMain->ComposeSupportMail(
        TFormRegistry::ReadStringDef(SupportMailAddressValue, DefaultSupportMailAddress),
        ComboBox1->currentText().toStdString(), Edit1->text().toStdString(),
        EditReplyTo->text().toStdString(), EditCompany->text().toStdString(),
        MemoProblem->toPlainText().toStdString(), CheckIncludeCameraInformation->isChecked());
  hide();
}
