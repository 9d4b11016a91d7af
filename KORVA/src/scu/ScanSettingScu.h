// CScanSettingScu: the settings record's wire form, what moves its contents to and from one SCU: the settings
// command "MK" and its read-back from the settings reply "PK", the read-outs "MS" and "PX", and the calibration block
// in flash space 0. It works over a record it is given (CScanSetting, settings/), which knows nothing of the SCU
// link: the record holds the fields and the parameter file, this class the tags and the flash.
//
// Made over a record for a call or a few, on the thread that works on the record; it holds nothing of its own.
#pragma once

#include "settings/ScanSetting.h"

#include <cstddef>

class iScu;

class CScanSettingScu
{
public:
    using CAMERA_PARAM = CScanSetting::CAMERA_PARAM;
    using SCU_READ_ONLY_VALUES = CScanSetting::SCU_READ_ONLY_VALUES;
    using SCU_READ_OFFSCORR_VALUES = CScanSetting::SCU_READ_OFFSCORR_VALUES;

    explicit CScanSettingScu(CScanSetting& record);

    // Reads the parameter file (path null: the assigned one) into the record, as CScanSetting::_ReadFromIniFile does;
    // with a link, the calibration block is then read from that SCU into the read copy before it replaces the record.
    void _ReadFromIniFile(iScu* scu, const char* path);

    // Sends the settings in force as one "MK" command (20 s for the reply). keepMotorCurrents leaves the four
    // motor-current tags out; withGainCopy adds the gains again as the set-gain block.
    void WriteAsMk(iScu* link, int keepMotorCurrents, int withGainCopy);
    // Reads the SCU's settings reply ("PK", its settings container) back into m_CameraAct; settingsStored, when given,
    // receives TAG_SETTINGS_STORED. Missing tags read as 0 (blocks keep their fields); a line length or resolution of 0
    // refuses the read-back with PARAMETER_OUT_OF_RANGE and leaves m_CameraAct as it was.
    void ReadFromPk(iScu* link, int* settingsStored);
    // The SCU's hardware monitor ("MS"), set gains and white reference ("PK") and, on family 14 with
    // withPlivon 1, the light-controller values ("PX" TAG_LIGHT_CONTROLLER). A missing monitor value fails with
    // SCU_COMM_ERROR "ms response: ... not found".
    void ReadOperationalValues(iScu* link, SCU_READ_ONLY_VALUES& values, int withPlivon);
    // The six offset-correction values of a family-14 SCU ("PX" TAG_OFFSET_CORRECTION); zeros elsewhere, without
    // traffic.
    void ReadOffsetCorrValues(iScu* link, SCU_READ_OFFSCORR_VALUES& values);
    // Stores m_CalibParam in flash space 0 and then section CALIBRATION_PARAM in the parameter file. A write
    // the SCU refuses is logged and passed on; the file is then not touched.
    void _SerializeCalibParameter(iScu* link);
    // Replaces m_CalibParam by the SCU's block, or by the defaults when none can be read (logged, no throw).
    // A block of 32 to 647 bytes fills the fields it covers.
    void _DesCalibParameter(iScu* link);
    // The read before a calibration writes the block back: only a whole, valid block replaces m_CalibParam;
    // a failed, short or damaged read throws and leaves m_CalibParam as it was.
    void _DesCalibParameterForUpdate(iScu* link);

private:
    // Reads flash space 0 over block (fields beyond a short upload keep block's values); the bytes received.
    // Throws for a link failure, fewer than 32 or more than 648 bytes, or a value out of range.
    size_t UploadCalibBlock(iScu* link, korva::CALIB_MACHINE_PARAM& block) const;

    // The record, and the fields and operations of it that the wire form reads and writes, by their own names.
    CScanSetting& m_Record;
    CAMERA_PARAM& m_CameraAct;
    CString& m_Comment;
    korva::CALIB_MACHINE_PARAM& m_CalibParam;
    ISettingsOwner* const& m_pScuControl;
    const WORD& m_ScannerFamily;
    double GetLinGain(int gain) const
    {
        return m_Record.GetLinGain(gain);
    }
    bool IsQB47() const
    {
        return m_Record.IsQB47();
    }
    void CalibValueDefaults()
    {
        m_Record.CalibValueDefaults();
    }
    void OffsCorrValDefault(SCU_READ_OFFSCORR_VALUES& values)
    {
        m_Record.OffsCorrValDefault(values);
    }
    static korva::CALIB_MACHINE_PARAM DefaultCalibValues()
    {
        return CScanSetting::DefaultCalibValues();
    }
};
