/*
 * Decodes the selected settings into a record, attaches the layout or resets the record, and turns
 * decoding failures into text, so the result holds either a record or an error.
 */
#include "core/configure/clone_record.h"

#include "core/configure/settings_cloning.h"

CloneRecordResult readCloneRecord(const QJsonObject& selected,
                                  const std::optional<AntminerConfigLayoutDto>& layout, bool cloneLayout) {
    try {
        const AntminerInputConfigDto read = AntminerInputConfigDto::fromJson(selected);
        if (cloneLayout && layout)
            return {read.withLayout(layout), std::nullopt};
        return {read.reset(), std::nullopt};
    } catch (const json::JsonDecodeException& error) {
        return {std::nullopt, cloneSubsetErrorText(error.path(), error.problem())};
    } catch (const AppException& error) {
        // This exception is reported without a path, so an empty one is passed.
        return {std::nullopt, cloneSubsetErrorText(QString(), error.message())};
    }
}
