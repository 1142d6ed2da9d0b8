// The decode plan of a sequential scan: the per-block choices of an MCU made
// once for the scan (tables, predictor, quantiser or plane of each block in
// order), and the MCU decode that follows it, for every sequential driver and
// mode. Where the processor's fill goes with the joined look-up
// (choose_joined_decode), the transform family is the direct one and the run
// is long enough to repay it, each distinct DC and AC table also gets its
// joined look-up, and each block is decoded and dequantised in one pass.
#include "codec/codec.h"
#include "codec/decoder/decoder.h"

namespace vantorel {

namespace {

// The joined look-up of `table` among the plan's `count` built ones (AC or
// DC), built on first use; null when all are taken.
template <typename TABLE>
const TABLE* joined_for(const HUFF_DECODE_TABLE* table, const HUFF_DECODE_TABLE** sources, TABLE* tables,
                        int32_t* count, void (*build)(const HUFF_DECODE_TABLE*, TABLE*)) {
    for (int32_t i = 0; i < *count; ++i)
        if (sources[i] == table) return &tables[i];
    if (*count == DECODE_PLAN::MAX_JOINED) return nullptr;
    const int32_t i = (*count)++;
    sources[i] = table;
    build(table, &tables[i]);
    return &tables[i];
}

}  // namespace

void plan_decode(const SCAN_INFO* scan, JPEG_PROPERTIES* props, const SCAN_LAYOUT& layout, int64_t mcus,
                 DECODE_PLAN* plan) {
    const STAGE_TABLE* table = props->stage_table;
    plan->decode = table->decode_block;
    plan->dequantize = table->active_dequantize;
    plan->props = props;
    plan->layout = &layout;
    plan->coefficients = layout.coefficient_mode != 0;
    plan->joined_tables = 0;
    plan->joined_dc_tables = 0;
    int32_t n = 0;
    const bool single = layout.component_count == 1;
    for (int32_t i = 0; i < layout.component_count; ++i) {
        const SCAN_COMPONENT& comp = scan->components[i];
        // A one-component scan has one block per MCU, at the MCU's own place.
        const int32_t h = single ? 1 : layout.h_samp[i];
        for (int32_t b = 0; b < layout.blocks[i] && n < MAX_MCU_BLOCKS; ++b) {
            plan->block[n++] = {comp.dc_table,
                                comp.ac_table,
                                comp.quant_table->quant_values,
                                i,
                                nullptr,
                                nullptr,
                                layout.frame_index[i],
                                h,
                                single ? 0 : b % h,
                                single ? 1 : layout.v_samp[i],
                                single ? 0 : b / h};
        }
    }
    plan->blocks = n;
    // A table costs about as much to build as decoding a few dozen blocks, and a
    // caller asking for interrupts gets one MCU per call, so short runs keep
    // to the installed routines.
    plan->joined = !plan->coefficients && choose_joined_decode(props->processor_variant) &&
                   props->idct_family == 1 && props->interrupt_request == 0 && mcus * n >= 1024;
    for (int32_t b = 0; plan->joined && b < n; ++b) {
        auto& p = plan->block[b];
        p.joined = p.ac != nullptr ? joined_for(p.ac, plan->joined_source, plan->joined_table, &plan->joined_tables,
                                                &build_joined_table)
                                   : nullptr;
        p.dc_joined = kJoinedDcLookUp && p.dc != nullptr
                          ? joined_for(p.dc, plan->joined_dc_source, plan->joined_dc_table, &plan->joined_dc_tables,
                                       &build_joined_dc_table)
                          : nullptr;
        if (p.joined == nullptr || (kJoinedDcLookUp && p.dc_joined == nullptr)) plan->joined = false;
    }
}

JPEG_STATUS decode_planned_mcu(BYTE_SOURCE* source, SCAN_INFO* scan, const DECODE_PLAN& plan, int32_t col,
                               int32_t row, int16_t* block) {
    if (plan.joined) return decode_mcu_joined(source, scan, plan, block);
    for (int32_t b = 0; b < plan.blocks; ++b, block += 64) {
        const auto& p = plan.block[b];
        int16_t predictor = static_cast<int16_t>(scan->dc_predictors[p.component]);
        const JPEG_STATUS status = plan.decode(source, p.dc, p.ac, &predictor, block);
        scan->dc_predictors[p.component] = predictor;
        if (status < 0) return status;
        if (plan.coefficients)
            store_block_in_plane(plan.props, plan.layout, p.frame_index, col * p.across + p.right,
                                 row * p.down + p.below, block);
        else
            plan.dequantize(block, p.quant);
    }
    return STATUS_SUCCESS;
}

}  // namespace vantorel
