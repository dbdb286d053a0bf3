/*
 * Holds the fixed table of simulated models and two ways to search it: by hardware kind and by
 * name. The table is built on first use and not changed afterwards, so the pointers handed out by
 * modelsFor() and findModel() stay valid until the program's static data is destroyed.
 */
#include "miner_models.h"

namespace sim {

const QList<MinerModel>& minerModels() {
    static const QList<MinerModel> models = {
        {"Antminer S19j Pro", "S19j Pro", "s19jpro", true, false, 104000, "GH/s", 3, 126, 4, 3068, 525, 1360,
         "xil", "sd"},
        {"Antminer S19 XP", "S19 XP", "s19xp", true, false, 140000, "GH/s", 3, 110, 4, 3010, 500, 1320, "aml",
         "nand"},
        {"Antminer S19k Pro", "S19k Pro", "s19kpro", true, false, 120000, "GH/s", 3, 77, 4, 2760, 480, 1300,
         "cv", "nand"},
        {"Antminer T19", "T19", "t19", true, false, 84000, "GH/s", 3, 76, 4, 3150, 550, 1400, "xil", "sd"},
        {"Antminer S21", "S21", "s21", true, false, 200000, "GH/s", 3, 108, 4, 3500, 490, 1290, "cv", "nand"},
        {"Antminer L7", "L7", "l7", true, false, 9.5, "MH/s", 3, 120, 4, 3425, 600, 1410, "aml", "nand"},
        {"Antminer S9", "S9", "s9", false, false, 13500, "GH/s", 3, 63, 2, 1323, 650, 870, "", ""},
        {"Antminer L3+", "L3+", "l3plus", false, true, 0.504, "MH/s", 3, 72, 2, 800, 384, 1000, "", ""},
        {"Sim ASIC X1", "X1", "x1", false, false, 90000, "GH/s", 3, 100, 2, 3400, 550, 1300, "", ""},
        {"Sim ASIC X2", "X2", "x2", false, true, 56000, "GH/s", 3, 88, 2, 2900, 520, 1280, "", ""},
    };
    return models;
}

QList<const MinerModel*> modelsFor(bool firmware) {
    QList<const MinerModel*> out;
    for (const auto& m : minerModels())
        if (m.firmware == firmware)
            out.append(&m);
    return out;
}

// Compares with name and code, ignoring case, but not with shortName: "S19JPRO" finds the S19j
// Pro, while "S19j Pro" finds nothing. An unknown name gives nullptr, which callers must check.
const MinerModel* findModel(const QString& name) {
    for (const auto& m : minerModels())
        if (m.name.compare(name, Qt::CaseInsensitive) == 0 || m.code.compare(name, Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

} // namespace sim
