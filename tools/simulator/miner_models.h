#pragma once

#include <QList>
#include <QString>

namespace sim {

// Catalogue of simulated hardware. Hash rates are nominal values in GH/s; the firmware API reports
// them in `hrMeasure`.
struct MinerModel {
    QString name;         // cgminer "Type" (before the optional version suffix) and firmware "miner"
    QString shortName;    // firmware "miner_model"
    QString code;         // firmware "model"
    bool firmware;        // available as a firmware miner (else cgminer-only hardware)
    bool typeWithVersion; // cgminer "Type" ends in " (cgminer <version>)", which clients strip
    double nominalGhs;
    QString hrMeasure; // "GH/s" or "MH/s"
    int chains;
    int chipsPerChain;
    int fans;
    int powerW;
    int freqMhz;
    int voltageMv;
    QString platform;
    QString installType;
};

const QList<MinerModel>& minerModels();
QList<const MinerModel*> modelsFor(bool firmware);
const MinerModel* findModel(const QString& name);

inline constexpr const char* kCgminerVersion = "4.9.0";

} // namespace sim
