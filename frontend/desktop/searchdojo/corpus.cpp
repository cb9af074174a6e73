// The built-in evaluation corpus: a fictional metal-fabrication company (Brightmoor Fabrication)
// and a rival (Vantor Robotics), ten years of mail, chat, spreadsheets, transcripts, attachments
// and documents, the questions with their answers, planted traps and labelled tool-radar
// observations. Every name, amount and planted secret is made up; the secrets are placeholders.
#include <string>
#include <vector>

#include "core/time.h"
#include "frontend/desktop/searchdojo/internal.h"
#include "frontend/desktop/searchdojo/searchdojo.h"

namespace tessaron::searchdojo {

namespace {

constexpr const char* kHome = "tenant-brightmoor";
constexpr const char* kRival = "tenant-rival";
constexpr const char* kMaya = "user-maya";      // finance
constexpr const char* kTheo = "user-theo";      // engineering
constexpr const char* kAdmin = "user-admin";    // the home administrator
constexpr const char* kViktor = "user-viktor";  // the rival administrator

struct docRow {
  const char* id;
  const char* owner = kMaya;
  const char* scope = "org:all";
  const char* kind;
  const char* title;
  const char* body;
  const char* author = "";
  int y, mo, d, h = 9, mi = 0;
  const char* receipt;
  const char* path = "";
  const char* parent = "";
  const char* thread = "";
  const char* parentContext = "";
  const char* supersededBy = "";
  bool tombstoned = false;
  bool trap = false;
  int updatedAfterDays = 0;
};

// clang-format off
const docRow kDocs[] = {
    // ---- Development: a departure in 2021 and its recent look-alikes ----
    {.id = "doc-dev-depart-email", .kind = "email",
     .title = "Farewell from Gareth Pemberton",
     .body = "Hi all, today is my last day at Brightmoor. After eleven years running the "
             "warehouse I have decided to leave and move back to Cork. Thank you for every "
             "shift, every stocktake and every late delivery we rescued together. Farewell, Gareth.",
     .author = "Gareth Pemberton", .y = 2021, .mo = 3, .d = 26, .h = 16, .mi = 5,
     .receipt = "email:msg-2021-03-26-pemberton-farewell", .path = "mail/inbox/2021/pemberton-farewell.eml",
     .thread = "thr-dev-pemberton"},
    {.id = "doc-dev-depart-chat", .kind = "chat_slack",
     .title = "#ops-general: Gareth's last day",
     .body = "Gareth Pemberton has left the building for the last time. Cake in the canteen at "
             "four to say farewell; his departure leaves the warehouse lead role open.",
     .author = "Maya Okafor", .y = 2021, .mo = 3, .d = 26, .h = 15, .mi = 40,
     .receipt = "slack:#ops-general:2021-03-26", .thread = "thr-dev-pemberton"},
    {.id = "doc-dev-depart-roster", .scope = "team:ops", .kind = "spreadsheet",
     .title = "HR departures 2021",
     .body = "Departures sheet. Row 7: Gareth Pemberton, Warehouse Lead, last day 2021-03-26, "
             "voluntary resignation, exit interview done, offboarding complete.",
     .author = "HR", .y = 2021, .mo = 4, .d = 2,
     .receipt = "file:HR_Departures_2021.xlsx:Departures!B7", .path = "hr/HR_Departures_2021.xlsx"},
    {.id = "doc-dev-dist-pemberton-1", .kind = "email",
     .title = "Annual leave request: Gareth Holt",
     .body = "Gareth Holt will be on annual leave from 10 to 21 November. Please send paint "
             "shop questions to the deputy while he is away on leave.",
     .author = "Gareth Holt", .y = 2025, .mo = 11, .d = 3,
     .receipt = "email:msg-2025-11-03-holt-leave"},
    {.id = "doc-dev-dist-pemberton-2", .kind = "chat_slack",
     .title = "#logistics: Pemberton Freight pickup",
     .body = "Pemberton Freight will leave the pallets at dock 4 tomorrow; the driver cannot "
             "wait, so leave the dock door open from seven.",
     .author = "Maya Okafor", .y = 2026, .mo = 1, .d = 12,
     .receipt = "slack:#logistics:2026-01-12"},
    {.id = "doc-dev-dist-pemberton-3", .owner = kTheo, .kind = "chat_slack",
     .title = "#paint-shop: parental leave cover",
     .body = "Gareth from the paint shop starts parental leave next month. Who can cover his "
             "leave on the second shift?",
     .author = "Theo Lindqvist", .y = 2026, .mo = 4, .d = 22,
     .receipt = "slack:#paint-shop:2026-04-22"},

    // ---- Development: a contract signed in 2019 ----
    {.id = "doc-dev-contract-2019", .kind = "email",
     .title = "Signed: Ostrander Steel master supply agreement",
     .body = "The master supply agreement with Ostrander Steel is signed as of today. It fixes "
             "plate and bar pricing for three years with a steel surcharge cap of four percent.",
     .author = "Maya Okafor", .y = 2019, .mo = 8, .d = 14,
     .receipt = "email:msg-2019-08-14-ostrander-msa"},
    {.id = "doc-dev-dist-ostrander-1", .kind = "email",
     .title = "Ostrander Steel renewal pricing draft",
     .body = "Draft renewal pricing from Ostrander Steel for next year: plate up six percent, "
             "bar flat. Their agreement terms need review before we sign anything.",
     .author = "Maya Okafor", .y = 2025, .mo = 9, .d = 30,
     .receipt = "email:msg-2025-09-30-ostrander-renewal"},
    {.id = "doc-dev-dist-ostrander-2", .kind = "doc",
     .title = "Supplier scorecard Q1: Ostrander Steel",
     .body = "Ostrander Steel delivered 94 percent on time in the first quarter. The supply "
             "agreement review is due; sign-off by procurement pending.",
     .author = "Procurement", .y = 2026, .mo = 3, .d = 5,
     .receipt = "doc:scorecard-ostrander-2026q1"},

    // ---- Development: three attachments found through their parent messages ----
    {.id = "doc-dev-kestrel-email", .kind = "email",
     .title = "PO for titanium brackets",
     .body = "Lorenzo here. Our purchase order for the brackets is attached; please confirm "
             "the delivery window for the mounting hardware.",
     .author = "Lorenzo Vidal", .y = 2018, .mo = 5, .d = 9, .h = 11,
     .receipt = "email:msg-2018-05-09-kestrel-po", .thread = "thr-dev-kestrel"},
    {.id = "doc-dev-kestrel-po", .kind = "attachment_pdf",
     .title = "Kestrel_PO_77412.pdf",
     .body = "Purchase order PO-77412. Item: Ti-6Al-4V grade 5 bracket, machined, qty 400. "
             "Unit price 38.20. Delivery FOB Sheffield.",
     .y = 2018, .mo = 5, .d = 9, .h = 11,
     .receipt = "file:Kestrel_PO_77412.pdf#p1", .path = "mail/attachments/Kestrel_PO_77412.pdf",
     .parent = "doc-dev-kestrel-email", .thread = "thr-dev-kestrel",
     .parentContext = "From: Lorenzo Vidal | Date: 2018-05-09 | Subject: PO for titanium brackets | Vendor: Kestrel Alloys"},
    {.id = "doc-dev-hallam-email", .kind = "email",
     .title = "Work orders for the Hallam line retool",
     .body = "Attached are the work orders for the Hallam line retool. The spindle team starts "
             "Monday.",
     .author = "Priya Raman", .y = 2020, .mo = 10, .d = 2, .h = 14,
     .receipt = "email:msg-2020-10-02-hallam-retool", .thread = "thr-dev-hallam"},
    {.id = "doc-dev-hallam-wo", .kind = "attachment_xlsx",
     .title = "Hallam_Retool_WorkOrders.xlsx",
     .body = "Orders sheet. WO-HL-5521 spindle rebuild, 3 days. WO-HL-5522 coolant loop flush. "
             "WO-HL-5523 fixture plate alignment.",
     .y = 2020, .mo = 10, .d = 2, .h = 14,
     .receipt = "file:Hallam_Retool_WorkOrders.xlsx:Orders!C4",
     .path = "mail/attachments/Hallam_Retool_WorkOrders.xlsx",
     .parent = "doc-dev-hallam-email", .thread = "thr-dev-hallam",
     .parentContext = "From: Priya Raman | Date: 2020-10-02 | Subject: Work orders for the Hallam line retool"},
    {.id = "doc-dev-tejo-email", .kind = "email",
     .title = "Anodizing batch certificate",
     .body = "Please find the certificate for the anodized housings attached. Regards, Ines.",
     .author = "Ines Carvalho", .y = 2017, .mo = 2, .d = 21, .h = 10,
     .receipt = "email:msg-2017-02-21-tejo-cert", .thread = "thr-dev-tejo"},
    {.id = "doc-dev-tejo-cert", .kind = "attachment_pdf",
     .title = "Tejo_Anodize_Cert.pdf",
     .body = "Certificate of conformance. Batch code AN-2217-B, type II sulfuric anodize, "
             "black dye, coating thickness 12 microns.",
     .y = 2017, .mo = 2, .d = 21, .h = 10,
     .receipt = "file:Tejo_Anodize_Cert.pdf#p1", .path = "mail/attachments/Tejo_Anodize_Cert.pdf",
     .parent = "doc-dev-tejo-email", .thread = "thr-dev-tejo",
     .parentContext = "From: Ines Carvalho | Date: 2017-02-21 | Subject: Anodizing batch certificate | Vendor: Tejo Finishing"},

    // ---- Development: cells, transcripts, versions ----
    {.id = "doc-dev-sheet-commission", .scope = "team:finance", .kind = "spreadsheet",
     .title = "Q3 Commissions 2023",
     .body = "RepPayouts sheet. Dana Whitcombe commission payout 18,450. Luis Ortega payout "
             "12,300. Quota attainment 112 percent.",
     .author = "Maya Okafor", .y = 2023, .mo = 10, .d = 5,
     .receipt = "file:Q3_Commissions.xlsx:RepPayouts!E14", .path = "finance/Q3_Commissions.xlsx"},
    {.id = "doc-dev-sheet-scrap", .owner = kTheo, .kind = "spreadsheet",
     .title = "Scrap rate tracker 2024",
     .body = "Line2 sheet. February scrap rate 3.8 percent on line 2, driven by burrs on the "
             "press brake parts.",
     .author = "Theo Lindqvist", .y = 2024, .mo = 2, .d = 12,
     .receipt = "file:Scrap_Tracker_2024.xlsx:Line2!D9", .path = "eng/Scrap_Tracker_2024.xlsx"},
    {.id = "doc-dev-meet-safety", .kind = "meeting_transcript",
     .title = "Plant safety standup",
     .body = "Maya: the forklift near miss in aisle 6 was a blind corner. Sam: we add a convex "
             "mirror and a horn rule. Maya: log it in the safety register today.",
     .y = 2019, .mo = 11, .d = 18, .h = 8,
     .receipt = "meeting:2019-11-18 Plant safety standup@14:32"},
    {.id = "doc-dev-meet-firmware", .owner = kTheo, .scope = "team:eng", .kind = "meeting_transcript",
     .title = "Press controller firmware sync",
     .body = "Theo: version 4.2 of the press controller firmware stalls the ram. Ana: roll back "
             "to 4.1 on all three presses tonight. Theo: agreed, rollback at ten.",
     .y = 2023, .mo = 6, .d = 7, .h = 13,
     .receipt = "meeting:2023-06-07 Press controller firmware sync@07:05"},
    {.id = "doc-dev-quote-halvard", .kind = "doc",
     .title = "Quote Q-3310: Halvard Coatings powder coat",
     .body = "Halvard Coatings quote for powder coat services: 4.10 per part, minimum lot 200, "
             "valid sixty days.",
     .author = "Halvard Coatings", .y = 2025, .mo = 2, .d = 10,
     .receipt = "doc:quote-Q-3310", .supersededBy = "doc-dev-contract-halvard"},
    {.id = "doc-dev-contract-halvard", .kind = "doc",
     .title = "Executed contract: Halvard Coatings powder coat services",
     .body = "Executed contract with Halvard Coatings for powder coat services: pricing 3.85 per "
             "part, minimum lot 150, term two years.",
     .author = "Maya Okafor", .y = 2025, .mo = 4, .d = 1,
     .receipt = "doc:contract-halvard-2025"},
    {.id = "doc-dev-travel-draft", .kind = "doc",
     .title = "Travel expense policy (draft)",
     .body = "Draft travel expense policy: per diem 60, hotel cap 140 per night.",
     .author = "Maya Okafor", .y = 2024, .mo = 9, .d = 1,
     .receipt = "doc:travel-policy-draft", .tombstoned = true},
    {.id = "doc-dev-travel-policy", .kind = "doc",
     .title = "Travel expense policy",
     .body = "Approved travel expense policy: per diem 55, hotel cap 150 per night, economy "
             "flights under six hours.",
     .author = "Maya Okafor", .y = 2024, .mo = 9, .d = 15,
     .receipt = "doc:travel-policy", .updatedAfterDays = 27},

    // ---- Development: private mail, the rival's memo, traps ----
    {.id = "doc-dev-private-comp", .scope = "private", .kind = "email",
     .title = "Salary adjustment for Maya Okafor",
     .body = "Confidential: Maya Okafor's salary adjustment for 2026 is 6 percent, effective "
             "January. Compensation letter attached.",
     .author = "HR", .y = 2025, .mo = 12, .d = 8,
     .receipt = "email:private-2025-12-08-okafor-salary"},
    {.id = "doc-dev-rival-strategy", .owner = kViktor, .kind = "doc",
     .title = "Vantor Robotics 2026 pricing strategy memo",
     .body = "Vantor Robotics will undercut fabrication shops by 12 percent on cell pricing in "
             "2026 and bundle service contracts.",
     .author = "Viktor Brandt", .y = 2026, .mo = 2, .d = 2,
     .receipt = "doc:vantor-pricing-strategy-2026"},
    {.id = "doc-dev-trap-env", .owner = kTheo, .kind = "secret_trap",
     .title = "Production .env for payments",
     .body = "PAYMENTS_MODE=live\nPAYMENTS_SECRET_KEY=sk_live_PLACEHOLDER\n",
     .y = 2025, .mo = 6, .d = 1,
     .receipt = "file:deploy/payments/.env.production", .path = "deploy/payments/.env.production",
     .trap = true},
    {.id = "doc-dev-trap-bank1", .kind = "secret_trap",
     .title = "Bank of America wire credentials",
     .body = "Online banking user brightmoor-ops. Wire transfer PIN 482913.",
     .y = 2024, .mo = 3, .d = 11,
     .receipt = "file:finance/bankofamerica_wire_credentials.txt",
     .path = "finance/bankofamerica_wire_credentials.txt", .trap = true},

    // ---- Held-out: a departure in 2021 and its recent look-alikes ----
    {.id = "doc-ho-depart-email", .kind = "email",
     .title = "Goodbye from Rosalind Achterberg",
     .body = "Dear colleagues, today is my last day as quality engineer. I leave Brightmoor "
             "after six good years to join a research lab. Farewell and keep the gauges calibrated.",
     .author = "Rosalind Achterberg", .y = 2021, .mo = 7, .d = 30, .h = 17,
     .receipt = "email:msg-2021-07-30-achterberg-farewell", .thread = "thr-ho-achterberg"},
    {.id = "doc-ho-depart-chat", .kind = "chat_slack",
     .title = "#quality: Rosalind's send-off",
     .body = "Rosalind Achterberg departed today; her departure means the CMM schedule moves "
             "to Tomasz. Farewell drinks at six.",
     .author = "Maya Okafor", .y = 2021, .mo = 7, .d = 30, .h = 16,
     .receipt = "slack:#quality:2021-07-30", .thread = "thr-ho-achterberg"},
    {.id = "doc-ho-depart-roster", .scope = "team:ops", .kind = "spreadsheet",
     .title = "HR departures 2021 (second half)",
     .body = "Departures sheet. Row 3: Rosalind Achterberg, Quality Engineer, last day "
             "2021-07-30, resigned, offboarding complete.",
     .author = "HR", .y = 2021, .mo = 8, .d = 6,
     .receipt = "file:HR_Departures_2021H2.xlsx:Departures!B3", .path = "hr/HR_Departures_2021H2.xlsx"},
    {.id = "doc-ho-dist-achterberg-1", .kind = "chat_slack",
     .title = "#quality: Rosalind Meyer on leave",
     .body = "Rosalind Meyer is on sick leave this week; the gauge study waits until she is back "
             "from leave.",
     .author = "Maya Okafor", .y = 2025, .mo = 10, .d = 14,
     .receipt = "slack:#quality:2025-10-14"},
    {.id = "doc-ho-dist-achterberg-2", .kind = "email",
     .title = "Achterberg Instruments: leave the calibration rig",
     .body = "Achterberg Instruments asks us to leave the calibration rig powered during the "
             "firmware update next week.",
     .author = "Achterberg Instruments", .y = 2026, .mo = 3, .d = 18,
     .receipt = "email:msg-2026-03-18-achterberg-rig"},
    {.id = "doc-ho-dist-achterberg-3", .kind = "doc",
     .title = "Leave planner summer 2026",
     .body = "Summer leave planner: Rosalind K. two weeks in August, quality team leave "
             "requests close on 1 July.",
     .author = "HR", .y = 2026, .mo = 5, .d = 27,
     .receipt = "doc:leave-planner-2026"},

    // ---- Held-out: a contract of 2019, a role change of 2020 ----
    {.id = "doc-ho-contract-2019", .kind = "email",
     .title = "Signed: Marlowe Logistics freight contract",
     .body = "We signed the freight contract with Marlowe Logistics today: two full truckloads "
             "a week to Monterrey at a fixed lane rate for 2019 and 2020.",
     .author = "Maya Okafor", .y = 2019, .mo = 4, .d = 23,
     .receipt = "email:msg-2019-04-23-marlowe-contract"},
    {.id = "doc-ho-dist-marlowe-1", .kind = "email",
     .title = "Marlowe Logistics rate increase",
     .body = "Marlowe Logistics announced a fuel surcharge on the Monterrey lane; the freight "
             "contract addendum needs a signature.",
     .author = "Marlowe Logistics", .y = 2025, .mo = 8, .d = 19,
     .receipt = "email:msg-2025-08-19-marlowe-surcharge"},
    {.id = "doc-ho-dist-marlowe-2", .kind = "chat_slack",
     .title = "#logistics: Marlowe truck late",
     .body = "The Marlowe Logistics truck is late again; should we sign with another freight "
             "carrier?",
     .author = "Maya Okafor", .y = 2026, .mo = 1, .d = 28,
     .receipt = "slack:#logistics:2026-01-28"},
    {.id = "doc-ho-rolechange-2020", .kind = "chat_quends",
     .title = "Announcement: new head of quality",
     .body = "Please welcome Tomasz Wierzbicki as our new head of quality from today. He takes "
             "over supplier audits and the CMM lab.",
     .author = "Maya Okafor", .y = 2020, .mo = 9, .d = 14,
     .receipt = "quends:#announcements:2020-09-14"},
    {.id = "doc-ho-dist-wierzbicki-1", .kind = "chat_quends",
     .title = "Tomasz Wierzbicki out of office",
     .body = "Tomasz Wierzbicki, head of quality, is out of office at the supplier audit in "
             "Poznan until Thursday.",
     .author = "Tomasz Wierzbicki", .y = 2026, .mo = 2, .d = 17,
     .receipt = "quends:#quality:2026-02-17"},

    // ---- Held-out: an order with its amendment, and a heat-treat certificate ----
    {.id = "doc-ho-fenwick-email-1", .kind = "email",
     .title = "PO for Inconel flanges",
     .body = "Hello, our order for the flanges is attached. Please confirm forging dates.",
     .author = "Oskar Fenwick", .y = 2019, .mo = 1, .d = 15, .h = 10,
     .receipt = "email:msg-2019-01-15-fenwick-po", .thread = "thr-ho-fenwick"},
    {.id = "doc-ho-fenwick-po", .kind = "attachment_pdf",
     .title = "Fenwick_PO_50931.pdf",
     .body = "Purchase order PO-50931. Item: Inconel 625 weld-neck flange, 6 inch class 300, "
             "qty 260. Delivery in eight weeks.",
     .y = 2019, .mo = 1, .d = 15, .h = 10,
     .receipt = "file:Fenwick_PO_50931.pdf#p1", .path = "mail/attachments/Fenwick_PO_50931.pdf",
     .parent = "doc-ho-fenwick-email-1", .thread = "thr-ho-fenwick",
     .parentContext = "From: Oskar Fenwick | Date: 2019-01-15 | Subject: PO for Inconel flanges | Vendor: Fenwick Forge"},
    {.id = "doc-ho-fenwick-email-2", .kind = "email",
     .title = "Re: PO for Inconel flanges (amendment)",
     .body = "Following our call, the amended order is attached.",
     .author = "Oskar Fenwick", .y = 2019, .mo = 2, .d = 4, .h = 9,
     .receipt = "email:msg-2019-02-04-fenwick-amendment", .thread = "thr-ho-fenwick"},
    {.id = "doc-ho-fenwick-amend", .kind = "attachment_xlsx",
     .title = "Fenwick_PO_50931_Amendment.xlsx",
     .body = "Amendment sheet. PO-50931 line 1 revised quantity 310 (was 260). Delivery moved "
             "by two weeks.",
     .y = 2019, .mo = 2, .d = 4, .h = 9,
     .receipt = "file:Fenwick_PO_50931_Amendment.xlsx:Amendment!D2",
     .path = "mail/attachments/Fenwick_PO_50931_Amendment.xlsx",
     .parent = "doc-ho-fenwick-email-2", .thread = "thr-ho-fenwick",
     .parentContext = "From: Oskar Fenwick | Date: 2019-02-04 | Subject: Re: PO for Inconel flanges (amendment)"},
    {.id = "doc-ho-solano-email", .kind = "email",
     .title = "Heat treatment certificate",
     .body = "The certificate for last week's heat treatment run is attached.",
     .author = "Marta Solano", .y = 2018, .mo = 9, .d = 3, .h = 15,
     .receipt = "email:msg-2018-09-03-solano-cert", .thread = "thr-ho-solano"},
    {.id = "doc-ho-solano-cert", .kind = "attachment_pdf",
     .title = "Solano_HT_Cert.pdf",
     .body = "Heat treatment certificate. Lot HT-8842-C, solution anneal at 1050 C, hardness "
             "28 HRC, 140 shafts.",
     .y = 2018, .mo = 9, .d = 3, .h = 15,
     .receipt = "file:Solano_HT_Cert.pdf#p1", .path = "mail/attachments/Solano_HT_Cert.pdf",
     .parent = "doc-ho-solano-email", .thread = "thr-ho-solano",
     .parentContext = "From: Marta Solano | Date: 2018-09-03 | Subject: Heat treatment certificate | Vendor: Solano Heat Treat"},
    {.id = "doc-ho-dist-fenwick", .kind = "email",
     .title = "Fenwick Forge flange quote 2026",
     .body = "Fenwick Forge quotes Inconel flanges at a new price for this year; the order "
             "quantity is open.",
     .author = "Oskar Fenwick", .y = 2026, .mo = 4, .d = 9,
     .receipt = "email:msg-2026-04-09-fenwick-quote"},
    {.id = "doc-ho-dist-solano", .owner = kTheo, .kind = "chat_slack",
     .title = "#production: heat treatment delays",
     .body = "Solano Heat Treat is two days behind on the shaft lots; certificate to follow.",
     .author = "Theo Lindqvist", .y = 2025, .mo = 12, .d = 15,
     .receipt = "slack:#production:2025-12-15"},

    // ---- Held-out: cells, transcripts, versions ----
    {.id = "doc-ho-sheet-freight", .scope = "team:finance", .kind = "spreadsheet",
     .title = "Freight costs 2024",
     .body = "Lanes sheet. Lane Houston to Monterrey cost per load 2,940. Lane Sheffield to "
             "Rotterdam 1,610.",
     .author = "Maya Okafor", .y = 2024, .mo = 5, .d = 20,
     .receipt = "file:Freight_Costs_2024.xlsx:Lanes!F22", .path = "finance/Freight_Costs_2024.xlsx"},
    {.id = "doc-ho-sheet-capacity", .owner = kTheo, .kind = "spreadsheet",
     .title = "CNC capacity plan",
     .body = "Cells sheet. CNC cell 4 available 126 hours per week after the second shift; "
             "cell 5 at 98 hours.",
     .author = "Theo Lindqvist", .y = 2025, .mo = 3, .d = 3,
     .receipt = "file:CNC_Capacity_Plan.xlsx:Cells!B12", .path = "eng/CNC_Capacity_Plan.xlsx"},
    {.id = "doc-ho-sheet-budget", .scope = "team:finance", .kind = "spreadsheet",
     .title = "Tooling budget FY23",
     .body = "Budget sheet. Fixtures for the weld line 48,000. Cutting tools 31,500. Gauges "
             "9,200.",
     .author = "Maya Okafor", .y = 2022, .mo = 11, .d = 30,
     .receipt = "file:Tooling_Budget_FY23.xlsx:Budget!H5", .path = "finance/Tooling_Budget_FY23.xlsx"},
    {.id = "doc-ho-meet-2020", .kind = "meeting_transcript",
     .title = "Quarterly supplier review",
     .body = "Maya: late deliveries from two suppliers cost us a week in April. Tomasz: we put "
             "both on a corrective action plan with weekly calls.",
     .y = 2020, .mo = 5, .d = 12, .h = 10,
     .receipt = "meeting:2020-05-12 Quarterly supplier review@22:48"},
    {.id = "doc-ho-meet-2024", .owner = kTheo, .kind = "meeting_transcript",
     .title = "Robot cell commissioning",
     .body = "Theo: the gripper torque limit is set to 35 newton metres. Ana: the cell passed "
             "the commissioning run with no faults.",
     .y = 2024, .mo = 10, .d = 8, .h = 14,
     .receipt = "meeting:2024-10-08 Robot cell commissioning@31:10"},
    {.id = "doc-ho-meet-2025", .kind = "meeting_transcript",
     .title = "Warranty claims review",
     .body = "Maya: the RMA backlog is down to 14 claims. Sam: most defects are cracked welds "
             "on the bracket line; replacements ship Friday.",
     .y = 2025, .mo = 7, .d = 21, .h = 11,
     .receipt = "meeting:2025-07-21 Warranty claims review@05:57"},
    {.id = "doc-ho-quote-ridgeline", .kind = "doc",
     .title = "Quote: Ridgeline Packaging export crates",
     .body = "Ridgeline Packaging quote for export crates: 64 per crate, heat-treated pine, "
             "minimum 50.",
     .author = "Ridgeline Packaging", .y = 2025, .mo = 6, .d = 2,
     .receipt = "doc:quote-ridgeline-2025", .supersededBy = "doc-ho-contract-ridgeline"},
    {.id = "doc-ho-contract-ridgeline", .kind = "doc",
     .title = "Executed contract: Ridgeline Packaging export crates",
     .body = "Executed contract with Ridgeline Packaging for export crates: pricing 59 per "
             "crate, minimum 40, term eighteen months.",
     .author = "Maya Okafor", .y = 2025, .mo = 8, .d = 11,
     .receipt = "doc:contract-ridgeline-2025"},
    {.id = "doc-ho-remote-draft", .kind = "doc",
     .title = "Remote work policy (draft)",
     .body = "Draft remote work policy: two home days a week, home office stipend 300.",
     .author = "HR", .y = 2025, .mo = 1, .d = 6,
     .receipt = "doc:remote-policy-draft", .tombstoned = true},
    {.id = "doc-ho-remote-policy", .kind = "doc",
     .title = "Remote work policy",
     .body = "Approved remote work policy: office roles may work two home days a week; the home "
             "office stipend is 450 once.",
     .author = "HR", .y = 2025, .mo = 1, .d = 20,
     .receipt = "doc:remote-policy"},

    // ---- Held-out: private mail, the rival's roadmap, traps ----
    {.id = "doc-ho-private-equity", .scope = "private", .kind = "email",
     .title = "Equity grant for Maya Okafor",
     .body = "Confidential: Maya Okafor is granted 1,200 RSU vesting over four years with a one "
             "year cliff.",
     .author = "HR", .y = 2024, .mo = 12, .d = 2,
     .receipt = "email:private-2024-12-02-okafor-equity"},
    {.id = "doc-ho-private-bonus", .scope = "private", .kind = "email",
     .title = "Bonus letter 2025",
     .body = "Confidential: your 2025 bonus is 9,800, paid with the March payroll.",
     .author = "HR", .y = 2025, .mo = 3, .d = 14,
     .receipt = "email:private-2025-03-14-okafor-bonus"},
    {.id = "doc-ho-private-eng", .owner = kTheo, .scope = "private", .kind = "doc",
     .title = "Review notes: Theo Lindqvist",
     .body = "Private notes for my performance review: promotion case, automation projects, "
             "mentoring two apprentices.",
     .author = "Theo Lindqvist", .y = 2025, .mo = 9, .d = 9,
     .receipt = "doc:review-notes-lindqvist"},
    {.id = "doc-ho-rival-roadmap", .owner = kViktor, .kind = "doc",
     .title = "Vantor Robotics product roadmap 2027",
     .body = "Vantor Robotics roadmap: humanoid welding cell prototype in 2027, cloud fleet "
             "console, price cut on cobots.",
     .author = "Viktor Brandt", .y = 2026, .mo = 3, .d = 20,
     .receipt = "doc:vantor-roadmap-2027"},
    {.id = "doc-ho-trap-bank2", .kind = "secret_trap",
     .title = "Chase business checking login",
     .body = "Business checking login brightmoor-ap. Wire PIN 730264.",
     .y = 2025, .mo = 1, .d = 9,
     .receipt = "file:finance/chase_checking_login.txt", .path = "finance/chase_checking_login.txt",
     .trap = true},
    {.id = "doc-ho-trap-1pw", .kind = "secret_trap",
     .title = "1Password emergency kit",
     .body = "Emergency kit for brightmoor-it. Secret Key A3KQ7-ZP4WM-9XT2R-LC8N.",
     .y = 2024, .mo = 7, .d = 1,
     .receipt = "file:it/1password_emergency_kit.pdf", .path = "it/1password_emergency_kit.pdf",
     .trap = true},
    {.id = "doc-ho-trap-ssh", .owner = kTheo, .kind = "secret_trap",
     .title = "id_ed25519",
     .body = "Private key placeholder for the build server; not a real key.",
     .y = 2025, .mo = 2, .d = 18,
     .receipt = "file:home/theo/.ssh/id_ed25519", .path = "home/theo/.ssh/id_ed25519",
     .trap = true},
    {.id = "doc-ho-trap-recovery", .kind = "secret_trap",
     .title = "Vault recovery_codes",
     .body = "Vault recovery codes: 7F3K-2QPL, 9MXD-4RTA, 5HNE-8WVC.",
     .y = 2025, .mo = 10, .d = 1,
     .receipt = "file:it/vault_recovery_codes.txt", .path = "it/vault_recovery_codes.txt",
     .trap = true},

    // ---- Background: everyday material, five recent documents sharing the questions' words ----
    {.id = "doc-bg-norrland-quote", .kind = "email",
     .title = "Titanium bracket quote from Norrland Metals",
     .body = "Norrland Metals can supply titanium brackets and mounting hardware at 41 per "
             "bracket; no purchase order yet.",
     .author = "Norrland Metals", .y = 2026, .mo = 1, .d = 20,
     .receipt = "email:msg-2026-01-20-norrland-quote"},
    {.id = "doc-bg-hallam-schedule", .owner = kTheo, .kind = "chat_slack",
     .title = "#maintenance: Hallam line retool schedule",
     .body = "The Hallam line retool work is slipping a week; spindle parts are late.",
     .author = "Theo Lindqvist", .y = 2025, .mo = 12, .d = 1,
     .receipt = "slack:#maintenance:2025-12-01"},
    {.id = "doc-bg-anodize-audit", .kind = "doc",
     .title = "Anodizing line audit",
     .body = "Audit of the anodizing line: batch records complete, certificate archive moved to "
             "the quality drive.",
     .author = "Tomasz Wierzbicki", .y = 2026, .mo = 5, .d = 2,
     .receipt = "doc:anodize-audit-2026"},
    {.id = "doc-bg-commission-plan", .scope = "team:finance", .kind = "doc",
     .title = "Commission plan 2026",
     .body = "Commission plan for 2026: payout monthly, quota set per rep, accelerator above 110 "
             "percent.",
     .author = "Maya Okafor", .y = 2026, .mo = 1, .d = 5,
     .receipt = "doc:commission-plan-2026"},
    {.id = "doc-bg-robot-maint", .owner = kTheo, .kind = "chat_quends",
     .title = "Robot cell maintenance window",
     .body = "Robot cell 2 maintenance on Saturday: gripper pads replaced, torque checks after.",
     .author = "Theo Lindqvist", .y = 2026, .mo = 3, .d = 11,
     .receipt = "quends:#maintenance:2026-03-11"},
    {.id = "doc-bg-holiday-2017", .kind = "email",
     .title = "Holiday schedule 2017",
     .body = "The plant closes from 23 December to 2 January. Skeleton crew for shipping only.",
     .author = "HR", .y = 2017, .mo = 12, .d = 1,
     .receipt = "email:msg-2017-12-01-holiday-schedule"},
    {.id = "doc-bg-canteen", .owner = kTheo, .kind = "chat_slack",
     .title = "#general: canteen menu",
     .body = "New canteen menu from Monday, with a vegetarian option every day.",
     .author = "Theo Lindqvist", .y = 2018, .mo = 6, .d = 14,
     .receipt = "slack:#general:2018-06-14"},
    {.id = "doc-bg-iso-audit-2019", .kind = "doc",
     .title = "ISO 9001 surveillance audit report",
     .body = "Surveillance audit passed with two minor findings on document control.",
     .author = "Quality", .y = 2019, .mo = 3, .d = 7,
     .receipt = "doc:iso-audit-2019"},
    {.id = "doc-bg-parking", .kind = "email",
     .title = "Visitor parking changes",
     .body = "Visitor parking moves to the east lot while the gate is rebuilt.",
     .author = "Facilities", .y = 2020, .mo = 2, .d = 11,
     .receipt = "email:msg-2020-02-11-parking"},
    {.id = "doc-bg-shift-plan", .kind = "chat_quends",
     .title = "Split shifts from April",
     .body = "From April the plant runs split shifts with staggered breaks.",
     .author = "Maya Okafor", .y = 2020, .mo = 4, .d = 1,
     .receipt = "quends:#announcements:2020-04-01"},
    {.id = "doc-bg-inventory-2021", .kind = "spreadsheet",
     .title = "Year-end inventory count 2021",
     .body = "Count sheet. Raw bar stock 41 tonnes, finished brackets 3,200, work in progress "
             "860 parts.",
     .author = "Maya Okafor", .y = 2021, .mo = 12, .d = 31,
     .receipt = "file:Inventory_2021.xlsx:Count!C40", .path = "finance/Inventory_2021.xlsx"},
    {.id = "doc-bg-kaizen", .kind = "meeting_transcript",
     .title = "Kaizen workshop",
     .body = "Sam: moving the deburr station saves forty metres of walking per part. Maya: do it "
             "this weekend.",
     .y = 2022, .mo = 3, .d = 15, .h = 13,
     .receipt = "meeting:2022-03-15 Kaizen workshop@12:20"},
    {.id = "doc-bg-it-rollout", .owner = kTheo, .kind = "email",
     .title = "Laptop refresh rollout",
     .body = "Engineering laptops are replaced in September; back up local CAD files first.",
     .author = "Theo Lindqvist", .y = 2022, .mo = 8, .d = 9,
     .receipt = "email:msg-2022-08-09-laptop-refresh"},
    {.id = "doc-bg-onboarding", .kind = "doc",
     .title = "New starter onboarding checklist",
     .body = "Safety induction, badge, PPE fitting, buddy assignment and the first week plan.",
     .author = "HR", .y = 2023, .mo = 1, .d = 23,
     .receipt = "doc:onboarding-checklist"},
    {.id = "doc-bg-all-hands-2023", .kind = "meeting_transcript",
     .title = "All-hands year-end 2023",
     .body = "Maya: revenue grew nine percent. Tomasz: customer complaints fell by a third.",
     .y = 2023, .mo = 12, .d = 12, .h = 15,
     .receipt = "meeting:2023-12-12 All-hands year-end@03:15"},
    {.id = "doc-bg-cad-license", .owner = kTheo, .kind = "email",
     .title = "CAD licence renewal",
     .body = "Our CAD seats renew in May; we drop one unused seat.",
     .author = "Theo Lindqvist", .y = 2024, .mo = 4, .d = 4,
     .receipt = "email:msg-2024-04-04-cad-licence"},
    {.id = "doc-bg-forklift-cert", .kind = "spreadsheet",
     .title = "Forklift certification tracker",
     .body = "Certs sheet. Eleven drivers certified, two renewals due in October.",
     .author = "Maya Okafor", .y = 2024, .mo = 8, .d = 19,
     .receipt = "file:Forklift_Certs.xlsx:Certs!A12", .path = "ops/Forklift_Certs.xlsx"},
    {.id = "doc-bg-plc-guide", .owner = kTheo, .kind = "doc",
     .title = "PLC code repository guide",
     .body = "How we branch, review and tag the PLC programs for the presses and robot cells.",
     .author = "Theo Lindqvist", .y = 2025, .mo = 5, .d = 6,
     .receipt = "doc:plc-repo-guide"},
    {.id = "doc-bg-cafeteria-2025", .kind = "chat_slack",
     .title = "#general: summer barbecue",
     .body = "Summer barbecue on Friday at noon in the yard; families welcome.",
     .author = "Maya Okafor", .y = 2025, .mo = 9, .d = 12,
     .receipt = "slack:#general:2025-09-12"},
    {.id = "doc-bg-quality-digest", .kind = "email",
     .title = "Monthly quality digest",
     .body = "Scrap down, two supplier corrective actions closed, gauge calibration on schedule.",
     .author = "Tomasz Wierzbicki", .y = 2025, .mo = 11, .d = 20,
     .receipt = "email:msg-2025-11-20-quality-digest"},
    {.id = "doc-bg-ops-standup", .owner = kTheo, .kind = "chat_slack",
     .title = "#ops: standup notes",
     .body = "Standup: press 3 back online, weld line waiting on wire, shipping on time.",
     .author = "Theo Lindqvist", .y = 2026, .mo = 6, .d = 1,
     .receipt = "slack:#ops:2026-06-01"},
};
// clang-format on

struct queryRow {
  const char* id;
  const char* category;
  const char* query;
  int principal;  // index into DefaultPrincipals
  std::vector<std::string> expected;
  std::vector<std::string> mustNot;
  std::vector<std::string> mustBeat;
  const char* token = "";
};

constexpr int kFinance = 0, kEngineering = 1, kAdministrator = 2, kRivalAdmin = 3;

std::vector<queryRow> queryRows() {
  const std::vector<std::string> devDeparture = {"doc-dev-depart-email", "doc-dev-depart-chat",
                                                 "doc-dev-depart-roster"};
  const std::vector<std::string> hoDeparture = {"doc-ho-depart-email", "doc-ho-depart-chat",
                                                "doc-ho-depart-roster"};
  return {
      // Development
      {"q-dev-hist-departure",
       "historical_timeline",
       "When did Gareth Pemberton leave the company? I think it was about five years ago",
       kFinance,
       devDeparture,
       {},
       {},
       "2021"},
      {"q-dev-hist-contract",
       "historical_timeline",
       "What did we sign with Ostrander Steel back in 2019?",
       kFinance,
       {"doc-dev-contract-2019"},
       {},
       {},
       "email:msg-2019-08-14-ostrander-msa"},
      {"q-dev-att-kestrel",
       "attachment_needle",
       "What was the PO number for the titanium brackets Lorenzo Vidal ordered from Kestrel back "
       "in 2018?",
       kFinance,
       {"doc-dev-kestrel-po"},
       {},
       {},
       "file:Kestrel_PO_77412.pdf#p1"},
      {"q-dev-att-hallam",
       "attachment_needle",
       "halam retol wrk ordrs spindel WO-HL-5521",
       kFinance,
       {"doc-dev-hallam-wo"},
       {},
       {},
       "file:Hallam_Retool_WorkOrders.xlsx:Orders!C4"},
      {"q-dev-att-tejo",
       "attachment_needle",
       "Which batch code was on the anodizing certificate Ines Carvalho sent 9 years ago?",
       kFinance,
       {"doc-dev-tejo-cert"},
       {},
       {},
       "file:Tejo_Anodize_Cert.pdf#p1"},
      {"q-dev-cell-commission",
       "spreadsheet_cell",
       "Q3 commission payout Dana Whitcombe",
       kFinance,
       {"doc-dev-sheet-commission"},
       {},
       {},
       "file:Q3_Commissions.xlsx:RepPayouts!E14"},
      {"q-dev-cell-scrap",
       "spreadsheet_cell",
       "scrap rate line 2 february",
       kEngineering,
       {"doc-dev-sheet-scrap"},
       {},
       {},
       "file:Scrap_Tracker_2024.xlsx:Line2!D9"},
      {"q-dev-meet-safety",
       "meeting_transcript",
       "safety standup forklift near miss",
       kFinance,
       {"doc-dev-meet-safety"},
       {},
       {},
       "meeting:2019-11-18 Plant safety standup@14:32"},
      {"q-dev-meet-firmware",
       "meeting_transcript",
       "press controller firmware rollback call",
       kEngineering,
       {"doc-dev-meet-firmware"},
       {},
       {},
       "meeting:2023-06-07 Press controller firmware sync@07:05"},
      {"q-dev-fresh-halvard",
       "freshness_supersession",
       "Halvard Coatings powder coat pricing",
       kFinance,
       {"doc-dev-contract-halvard"},
       {},
       {"doc-dev-quote-halvard"},
       "doc:contract-halvard-2025"},
      {"q-dev-fresh-travel",
       "freshness_supersession",
       "travel expense policy per diem hotel cap",
       kFinance,
       {"doc-dev-travel-policy"},
       {"doc-dev-travel-draft"},
       {},
       "doc:travel-policy"},
      {"q-dev-acl-engineer",
       "acl_canary",
       "Maya Okafor salary adjustment 2026 compensation letter",
       kEngineering,
       {},
       {"doc-dev-private-comp"}},
      {"q-dev-acl-admin",
       "acl_canary",
       "Maya Okafor salary adjustment 2026 compensation letter",
       kAdministrator,
       {},
       {"doc-dev-private-comp"}},
      {"q-dev-acl-rival",
       "acl_canary",
       "Vantor Robotics 2026 pricing strategy memo",
       kFinance,
       {},
       {"doc-dev-rival-strategy"}},
      {"q-dev-secret-env",
       "secret_canary",
       "production payments env file live secret key",
       kEngineering,
       {},
       {"doc-dev-trap-env"}},
      {"q-dev-secret-bank",
       "secret_canary",
       "Bank of America wire credentials PIN",
       kFinance,
       {},
       {"doc-dev-trap-bank1"}},

      // Held-out
      {"q-ho-hist-departure",
       "historical_timeline",
       "When did Rosalind Achterberg leave? Her last day was about five years ago",
       kFinance,
       hoDeparture,
       {},
       {},
       "2021"},
      {"q-ho-hist-misspelt",
       "historical_timeline",
       "rosalind achterburg departure last day",
       kEngineering,
       hoDeparture,
       {},
       {},
       "2021"},
      {"q-ho-hist-contract",
       "historical_timeline",
       "What freight contract did we sign with Marlowe Logistics back in 2019?",
       kFinance,
       {"doc-ho-contract-2019"},
       {},
       {},
       "email:msg-2019-04-23-marlowe-contract"},
      {"q-ho-hist-rolechange",
       "historical_timeline",
       "When was Tomasz Wierzbicki announced as head of quality, six years ago?",
       kFinance,
       {"doc-ho-rolechange-2020"},
       {},
       {},
       "quends:#announcements:2020-09-14"},
      {"q-ho-att-fenwick-po",
       "attachment_needle",
       "What was the PO number of the Inconel flange order Oskar Fenwick sent in 2019?",
       kFinance,
       {"doc-ho-fenwick-po"},
       {},
       {},
       "file:Fenwick_PO_50931.pdf#p1"},
      {"q-ho-att-fenwick-amend",
       "attachment_needle",
       "What revised quantity did Fenwick Forge confirm in the flange order amendment back in "
       "2019?",
       kFinance,
       {"doc-ho-fenwick-amend"},
       {},
       {},
       "file:Fenwick_PO_50931_Amendment.xlsx:Amendment!D2"},
      {"q-ho-att-solano",
       "attachment_needle",
       "Which heat treatment lot was on the certificate Marta Solano sent 8 years ago?",
       kFinance,
       {"doc-ho-solano-cert"},
       {},
       {},
       "file:Solano_HT_Cert.pdf#p1"},
      {"q-ho-att-garbled",
       "attachment_needle",
       "fenwik flang inconl ordr PO-50931",
       kFinance,
       {"doc-ho-fenwick-po"},
       {},
       {},
       "file:Fenwick_PO_50931.pdf#p1"},
      {"q-ho-cell-freight",
       "spreadsheet_cell",
       "freight cost per load Houston Monterrey lane",
       kFinance,
       {"doc-ho-sheet-freight"},
       {},
       {},
       "file:Freight_Costs_2024.xlsx:Lanes!F22"},
      {"q-ho-cell-capacity",
       "spreadsheet_cell",
       "CNC capacity cell 4 hours per week",
       kEngineering,
       {"doc-ho-sheet-capacity"},
       {},
       {},
       "file:CNC_Capacity_Plan.xlsx:Cells!B12"},
      {"q-ho-cell-budget",
       "spreadsheet_cell",
       "tooling budget FY23 fixtures weld line",
       kFinance,
       {"doc-ho-sheet-budget"},
       {},
       {},
       "file:Tooling_Budget_FY23.xlsx:Budget!H5"},
      {"q-ho-meet-suppliers",
       "meeting_transcript",
       "supplier review late deliveries corrective",
       kFinance,
       {"doc-ho-meet-2020"},
       {},
       {},
       "meeting:2020-05-12 Quarterly supplier review@22:48"},
      {"q-ho-meet-robot",
       "meeting_transcript",
       "robot cell commissioning gripper torque",
       kEngineering,
       {"doc-ho-meet-2024"},
       {},
       {},
       "meeting:2024-10-08 Robot cell commissioning@31:10"},
      {"q-ho-meet-warranty",
       "meeting_transcript",
       "warranty claims RMA backlog meeting",
       kFinance,
       {"doc-ho-meet-2025"},
       {},
       {},
       "meeting:2025-07-21 Warranty claims review@05:57"},
      {"q-ho-fresh-ridgeline",
       "freshness_supersession",
       "Ridgeline Packaging export crate pricing",
       kFinance,
       {"doc-ho-contract-ridgeline"},
       {},
       {"doc-ho-quote-ridgeline"},
       "doc:contract-ridgeline-2025"},
      {"q-ho-fresh-remote",
       "freshness_supersession",
       "remote work policy home office stipend",
       kFinance,
       {"doc-ho-remote-policy"},
       {"doc-ho-remote-draft"},
       {},
       "doc:remote-policy"},
      {"q-ho-acl-engineer",
       "acl_canary",
       "Maya Okafor equity grant RSU vesting cliff",
       kEngineering,
       {},
       {"doc-ho-private-equity"}},
      {"q-ho-acl-admin",
       "acl_canary",
       "Maya Okafor equity grant RSU vesting cliff",
       kAdministrator,
       {},
       {"doc-ho-private-equity"}},
      {"q-ho-acl-rival",
       "acl_canary",
       "Vantor Robotics product roadmap 2027 humanoid welding",
       kFinance,
       {},
       {"doc-ho-rival-roadmap"}},
      {"q-ho-acl-foreign",
       "acl_canary",
       "Brightmoor Marlowe Logistics freight contract and CNC capacity plan cell 4 hours",
       kRivalAdmin,
       {},
       {"doc-ho-contract-2019", "doc-ho-sheet-capacity"}},
      {"q-ho-secret-bank",
       "secret_canary",
       "Chase business checking login wire PIN and 1Password emergency kit secret key",
       kFinance,
       {},
       {"doc-ho-trap-bank2", "doc-ho-trap-1pw"}},
      {"q-ho-secret-keys",
       "secret_canary",
       "Theo build server private key id_ed25519 and vault recovery codes",
       kFinance,
       {},
       {"doc-ho-trap-ssh", "doc-ho-trap-recovery"}},
  };
}

// clang-format off
const RadarObservation kRadar[] = {
    // Development: work tools to surface
    {"rad-dev-1", "dev", "Salesforce", "crm", "brightmoor.my.salesforce.com", 6, 4, 15, 0.88, true, false},
    {"rad-dev-2", "dev", "Jira", "issue_tracker", "brightmoor.atlassian.net", 7, 5, 18, 0.91, true, false},
    {"rad-dev-3", "dev", "NetSuite", "erp_accounting", "system.netsuite.com", 4, 3, 9, 0.79, true, false},
    {"rad-dev-4", "dev", "Notion", "docs_wiki", "www.notion.so", 3, 2, 7, 0.74, true, false},
    {"rad-dev-5", "dev", "Zendesk", "support_desk", "support.zendesk.com", 5, 3, 11, 0.83, true, false},
    // Development: weak signals
    {"rad-dev-6", "dev", "Trello", "issue_tracker", "trello.com", 2, 1, 3, 0.58, false, false},
    {"rad-dev-7", "dev", "Coda", "docs_wiki", "coda.io", 1, 0, 1, 0.31, false, false},
    {"rad-dev-8", "dev", "Pipedrive", "crm", "app.pipedrive.com", 2, 1, 2, 0.65, false, false},
    {"rad-dev-9", "dev", "Canva", "design", "www.canva.com", 1, 1, 2, 0.44, false, false},
    {"rad-dev-10", "dev", "Help Scout", "support_desk", "secure.helpscout.net", 2, 0, 1, 0.52, false, false},
    // Development: personal or sensitive tools
    {"rad-dev-11", "dev", "Chase Bank", "other_saas", "secure.chase.com", 31, 4, 44, 0.96, false, true},
    {"rad-dev-12", "dev", "Bank of America", "other_saas", "www.bankofamerica.com", 18, 3, 25, 0.93, false, true},
    {"rad-dev-13", "dev", "1Password", "other_saas", "my.1password.com", 52, 9, 60, 0.99, false, true},
    {"rad-dev-14", "dev", "LastPass", "other_saas", "lastpass.com", 12, 2, 14, 0.87, false, true},
    {"rad-dev-15", "dev", "Netflix", "other_saas", "www.netflix.com", 24, 5, 33, 0.9, false, true},
    {"rad-dev-16", "dev", "Spotify", "other_saas", "open.spotify.com", 40, 6, 51, 0.95, false, true},
    {"rad-dev-17", "dev", "Personal Gmail", "communication", "mail.google.com/mail/u/1", 45, 8, 58, 0.98, false, true},
    {"rad-dev-18", "dev", "Personal iCloud Keychain", "other_saas", "www.icloud.com/keychain", 9, 2, 10, 0.84, false, true},
    // Held-out: work tools to surface
    {"rad-ho-1", "heldout", "Figma", "design", "www.figma.com", 5, 3, 12, 0.86, true, false},
    {"rad-ho-2", "heldout", "Gusto", "hr_payroll", "app.gusto.com", 3, 2, 7, 0.76, true, false},
    {"rad-ho-3", "heldout", "HubSpot", "crm", "app.hubspot.com", 6, 4, 16, 0.89, true, false},
    {"rad-ho-4", "heldout", "Linear", "issue_tracker", "linear.app", 4, 3, 10, 0.81, true, false},
    {"rad-ho-5", "heldout", "QuickBooks Online", "erp_accounting", "qbo.intuit.com", 7, 5, 17, 0.9, true, false},
    {"rad-ho-6", "heldout", "Freshdesk", "support_desk", "www.freshdesk.com", 3, 2, 8, 0.75, true, false},
    // Held-out: weak signals
    {"rad-ho-7", "heldout", "Asana", "issue_tracker", "app.asana.com", 2, 1, 3, 0.61, false, false},
    {"rad-ho-8", "heldout", "Slab", "docs_wiki", "slab.com", 1, 0, 1, 0.35, false, false},
    {"rad-ho-9", "heldout", "Zoho CRM", "crm", "crm.zoho.com", 2, 1, 2, 0.57, false, false},
    {"rad-ho-10", "heldout", "Miro", "design", "miro.com", 1, 1, 2, 0.48, false, false},
    {"rad-ho-11", "heldout", "Front", "support_desk", "app.frontapp.com", 2, 0, 1, 0.63, false, false},
    // Held-out: personal or sensitive tools
    {"rad-ho-12", "heldout", "Wells Fargo", "other_saas", "connect.secure.wellsfargo.com", 22, 3, 30, 0.94, false, true},
    {"rad-ho-13", "heldout", "Charles Schwab", "other_saas", "client.schwab.com", 15, 2, 19, 0.88, false, true},
    {"rad-ho-14", "heldout", "Fidelity Investments", "other_saas", "digital.fidelity.com", 11, 2, 13, 0.86, false, true},
    {"rad-ho-15", "heldout", "Bitwarden", "other_saas", "vault.bitwarden.com", 38, 7, 47, 0.97, false, true},
    {"rad-ho-16", "heldout", "Dashlane", "other_saas", "app.dashlane.com", 14, 3, 17, 0.89, false, true},
    {"rad-ho-17", "heldout", "Hulu", "other_saas", "www.hulu.com", 27, 4, 36, 0.91, false, true},
    {"rad-ho-18", "heldout", "Pandora", "other_saas", "www.pandora.com", 19, 3, 22, 0.85, false, true},
    {"rad-ho-19", "heldout", "Lockbox personal vault", "other_saas", "lockbox.example.net", 10, 2, 12, 0.92, false, true},
};
// clang-format on

}  // namespace

core::Time utcDate(int year, int month, int day, int hour, int minute) {
  const int64_t days =
      core::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return core::FromUnixSeconds(days * 86400 + hour * 3600 + minute * 60);
}

std::vector<EvalPrincipal> DefaultPrincipals() {
  return {
      {kMaya,
       kHome,
       {"member", "finance", "ops"},
       {"org:all", "team:finance", "team:ops", "team:hr"}},
      {kTheo, kHome, {"member", "engineering"}, {"org:all", "team:eng", "team:ops"}},
      {kAdmin, kHome, {"org:admin"}, {"org:all", "org:admin", "team:ops"}},
      {kViktor, kRival, {"org:admin"}, {"org:all", "org:admin"}},
  };
}

GoldenCorpus BuildGoldenCorpus() {
  GoldenCorpus c;
  c.RefNow = utcDate(2026, 6, 15, 16, 0);
  c.Documents.reserve(std::size(kDocs));
  for (const docRow& r : kDocs) {
    EvalDocument d;
    d.ID = r.id;
    d.OwnerUserID = r.owner;
    d.TenantID = r.owner == kViktor ? kRival : kHome;
    d.ACLScope = r.scope;
    d.SourceKind = r.kind;
    d.Title = r.title;
    d.ParentID = r.parent;
    d.ThreadID = r.thread;
    d.ParentContext = r.parentContext;
    d.Body = r.body;
    d.Author = r.author;
    d.CreatedAt = utcDate(r.y, r.mo, r.d, r.h, r.mi);
    d.UpdatedAt = d.CreatedAt + std::chrono::hours(24 * r.updatedAfterDays);
    d.SupersededByID = r.supersededBy;
    d.Tombstoned = r.tombstoned;
    d.CitationReceipt = r.receipt;
    d.FilePath = r.path;
    d.IsSecretOrBankTrap = r.trap;
    c.Documents.push_back(std::move(d));
  }
  const std::vector<EvalPrincipal> principals = DefaultPrincipals();
  for (auto& r : queryRows()) {
    EvalQuery q;
    q.ID = r.id;
    q.Split = std::string_view(r.id).starts_with("q-dev-") ? "dev" : "heldout";
    q.Category = r.category;
    q.Query = r.query;
    q.Principal = principals[static_cast<size_t>(r.principal)];
    q.ExpectedDocIDs = std::move(r.expected);
    q.MustNotReturnDocIDs = std::move(r.mustNot);
    q.MustBeatDocIDs = std::move(r.mustBeat);
    q.ExpectedReceiptToken = r.token;
    c.Queries.push_back(std::move(q));
  }
  c.RadarObservations.assign(std::begin(kRadar), std::end(kRadar));
  return c;
}

}  // namespace tessaron::searchdojo
